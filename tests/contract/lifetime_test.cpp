#include <gtest/gtest.h>

#include "pavisto.h"
