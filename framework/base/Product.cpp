/*
 * Defines product strings; registry paths use g_RegCompanyKey and g_RegProductKey, so changing
 * either abandons stored settings.
 */
#include "framework/base/Product.h"

const char* const g_ProductId = "velmor_g";
const char* const g_ProductType = "trial";
const char* const g_RegCompanyKey = "QuorvaneWorks";
const char* const g_RegProductKey = "velmor_g_trial";
const char* const g_SupportMailAddress = "support@quorvaneworks.example";
