// Names that identify this product: log file, settings key, documents folder, queries.
#pragma once

extern const char* const g_ProductId;      // "velmor_g"
extern const char* const g_ProductType;    // "trial"
extern const char* const g_RegCompanyKey;  // "QuorvaneWorks"
extern const char* const g_RegProductKey;  // "velmor_g_trial"
// Where the support mail goes.
extern const char* const g_SupportMailAddress;
