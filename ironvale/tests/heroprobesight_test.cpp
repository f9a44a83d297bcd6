#include <gtest/gtest.h>
namespace heroprobesight_test {}
