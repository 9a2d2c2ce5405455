#pragma once
// The Tolvex command builders under the name the request tracking looks for.
#include "tolvex/builders.h"
