// kqtestlog.hpp: the log the test packages write their unit events to (it lives in kqtestbase).
#pragma once
#include <vector>

#include "system.hpp"

namespace kqtest {
__attribute__((visibility("default"))) std::vector<sys::String>& Log();
}
