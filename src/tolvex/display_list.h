#pragma once
// The switcher's display lists share the record of the multi-panel lists.
#include "storage/display_list.h"
