// The compile driver and the script-file runner in the process.
#include <gtest/gtest.h>

#include "driver/driver.h"
