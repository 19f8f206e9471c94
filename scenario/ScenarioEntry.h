// Hands the scenario's operations to the shell's services table.
#pragma once

void InstallScenario();
