// Checks that a Result failed with the given code and message.
#pragma once

#include <gtest/gtest.h>

#define EXPECT_APP_ERROR(expr, want_code, want_message) \
  do {                                                  \
    auto _r = (expr);                                   \
    ASSERT_FALSE(_r.has_value());                       \
    EXPECT_EQ(_r.error().code, want_code);              \
    EXPECT_EQ(_r.error().message, want_message);        \
  } while (0)

// The same for the code alone, when the message is another layer's text.
#define EXPECT_APP_ERROR_CODE(expr, want_code)                               \
  do {                                                                       \
    auto _r = (expr);                                                        \
    ASSERT_FALSE(_r.has_value());                                            \
    EXPECT_EQ(_r.error().code, want_code) << _r.error().message;             \
  } while (0)
