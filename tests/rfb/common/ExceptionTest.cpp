/*
 * Checks the texts, error codes and types carried by the exception classes. SystemException gets
 * the most attention, as it builds its message from an optional text and an error code, taking the
 * code from errno when none is given.
 */
#include "rfb/common/AuthException.h"
#include "rfb/common/BrokenHandleException.h"
#include "rfb/common/IOException.h"
#include "rfb/common/SystemException.h"
#include "rfb/common/ZLibException.h"

#include <gtest/gtest.h>

#include <cerrno>

TEST(ExceptionTest, MessagesAndTypes)
{
  EXPECT_STREQ(L"", Exception().getMessage());
  EXPECT_STREQ(L"", Exception(nullptr).getMessage());
  Exception chinese(L"墨舟 \U0001F600");
  EXPECT_STREQ(L"墨舟 \U0001F600", chinese.getMessage());
  // what() gives the same message in UTF-8.
  EXPECT_STREQ("\xE5\xA2\xA8\xE8\x88\x9F \xF0\x9F\x98\x80", chinese.what());

  AuthException auth(L"Authentication failed");
  EXPECT_EQ(1, auth.getReason());
  try {
    // Caught through the base class, the exception must keep its message and its real type.
    throw IOException(L"read failed");
  } catch (const Exception &e) {
    EXPECT_STREQ(L"read failed", e.getMessage());
    EXPECT_NE(nullptr, dynamic_cast<const IOException *>(&e));
  }
  EXPECT_STREQ(L"z", ZLibException(L"z").getMessage());
  EXPECT_STREQ(L"h", BrokenHandleException(L"h").getMessage());
}

TEST(ExceptionTest, SystemExceptionTexts)
{
  // EACCES is "Permission denied" in the C locale.
  SystemException withMessage(L"Cannot open the file", EACCES);
  EXPECT_EQ(EACCES, withMessage.getErrorCode());
  EXPECT_STREQ(L"Permission denied (error code 13)", withMessage.getSystemErrorDescription());
  EXPECT_STREQ(L"Cannot open the file (system error: Permission denied (error code 13))",
               withMessage.getMessage());

  // With a null message the system's description stands alone, without the "system error"
  // wrapping.
  SystemException noMessage(nullptr, EACCES);
  EXPECT_STREQ(L"Permission denied (error code 13)", noMessage.getMessage());

  // A code the system has no text for is shown by its number.
  SystemException unknown(L"Odd", 99999);
  EXPECT_STREQ(L"Error code 99999", unknown.getSystemErrorDescription());
  EXPECT_STREQ(L"Odd (system error: Error code 99999)", unknown.getMessage());

  // Code 0 means there is no system error to describe, so the given message serves as the
  // description too; without a message a fixed sentence takes its place.
  SystemException zeroWithMessage(L"Only this", 0);
  EXPECT_STREQ(L"Only this", zeroWithMessage.getMessage());
  EXPECT_STREQ(L"Only this", zeroWithMessage.getSystemErrorDescription());
  SystemException zero(nullptr, 0);
  EXPECT_STREQ(L"Thrown a system exception but the program cannot identify the corresponding "
               L"system error.",
               zero.getMessage());
}

TEST(ExceptionTest, SystemExceptionTakesTheCurrentErrno)
{
  // errno is set right before the construction, as any call in between could change it.
  errno = ENOENT;
  SystemException e(L"Missing");
  EXPECT_EQ(ENOENT, e.getErrorCode());
  EXPECT_STREQ(L"Missing (system error: No such file or directory (error code 2))", e.getMessage());
  errno = EPIPE;
  EXPECT_EQ(EPIPE, SystemException().getErrorCode());
}
