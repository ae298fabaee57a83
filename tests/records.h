// testing/records.h, under the name that the in-place path's tests still include.
#pragma once

#include "testing/records.h"
