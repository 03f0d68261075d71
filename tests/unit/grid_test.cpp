#include <gtest/gtest.h>

#include "storage/direction_grid.h"
