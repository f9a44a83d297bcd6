#include <gtest/gtest.h>
namespace heroprobewall_test {}
