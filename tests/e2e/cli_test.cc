#include <gtest/gtest.h>

#include "testing/run.h"
