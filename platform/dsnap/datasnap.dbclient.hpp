// datasnap.dbclient.hpp: the in-memory client dataset (TCustomClientDataSet, TClientDataSet).
#pragma once

#include "system.hpp"

#define DSNAP_API __attribute__((visibility("default")))
