/*
 * Pins down the JSON form of an operation record: the exact text that is written, and which texts
 * the reader takes or refuses. Writing is strict, with every member present in a fixed order,
 * while reading is looser so that files with missing optional members still load. No files or
 * monitor are involved; records go straight from a struct to text and back.
 */
#include <gtest/gtest.h>

#include "dispatch/operation.hpp"

using namespace quenlow;

namespace {

// A record as it looks right after registration. Members not set here keep their defaults, and the
// expected text below depends on those.
Operation sample() {
  Operation op;
  op.id = "0d6f6d1c-3c3b-4b8e-9a55-2f2c6e0f7a10";
  op.kind = "copy";
  op.projectId = "p1";
  op.title = "Copy a workspace";
  op.status = "running";
  op.phase = "queued";
  op.message = "Waiting to begin";
  op.startedAt = "2027-01-15T08:00:00+00:00";
  op.cancellable = true;
  return op;
}

}  // namespace

TEST(OperationRecordTest, FreshRecordWritesAllTwentyMembersInOrder) {
  Operation op = sample();
  op.projectId.reset();
  // Empty optional members are written as null and not left out, so the set of keys never varies.
  EXPECT_EQ(operation_record_write(op),
            R"({"id":"0d6f6d1c-3c3b-4b8e-9a55-2f2c6e0f7a10","kind":"copy","projectId":null,"title":"Copy a workspace",)"
            R"("status":"running","phase":"queued","completed":0,"total":0,"bytes":0,"message":"Waiting to begin",)"
            R"("startedAt":"2027-01-15T08:00:00+00:00","finishedAt":null,"cancellable":true,"resultPath":null,)"
            R"("error":null,"recoveryPath":null,"recoveryResolved":false,"logPath":null,"keptPath":null,"runtimeId":null})");
  std::string pretty = operation_record_write_pretty(op);
  // The 54 characters end at the first letter of the second key, which is enough to fix the
  // two-space indent, the space after the colon and the line break after the comma.
  EXPECT_EQ(pretty.substr(0, 54), "{\n  \"id\": \"0d6f6d1c-3c3b-4b8e-9a55-2f2c6e0f7a10\",\n  \"k");
  EXPECT_NE(pretty.find("\n  \"runtimeId\": null\n}"), std::string::npos);
  // There is no line break at the end. Other tests compare whole history files with this text, so
  // adding one would change the stored form.
  EXPECT_NE(pretty.back(), '\n');
}

TEST(OperationRecordTest, RoundTripsLargeCountersAndBothForms) {
  Operation op = sample();
  op.completed = 5'000'000'000ULL;
  // The largest 64-bit value would be rounded if it passed through a double, and 4,294,967,296
  // below is the first value that no longer fits in 32 bits.
  op.total = UINT64_MAX;
  op.bytes = 4'294'967'296ULL;
  op.resultPath = "/data/ws";
  op.recoveryResolved = true;
  auto back = operation_record_read(operation_record_write_pretty(op));
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, op);
  auto compact = operation_record_read(operation_record_write(op));
  ASSERT_TRUE(compact.has_value());
  EXPECT_EQ(*compact, op);
}

TEST(OperationRecordTest, ReadingRules) {
  // The pieces are joined into objects below, so a case can swap one part and keep the rest valid.
  // The status "done-ish" is no known state, yet it is read as it stands.
  const std::string head =
      R"("id":"0d6f6d1c-3c3b-4b8e-9a55-2f2c6e0f7a10","kind":"copy","title":"t","status":"done-ish","phase":"x",)";
  const std::string counters = R"("completed":1,"total":2,"bytes":3,)";
  const std::string tail = R"("message":"m","startedAt":"s","cancellable":false)";
  // A record may also be an array with its members in written order. These 16 elements run from id
  // to recoveryPath and the bracket is left open, so cases can add more. The last four members may
  // be missing: 16 or 18 elements are accepted, 15 are not, and a number in 19th place, keptPath,
  // is refused for its type.
  const std::string array16 = R"(["0d6f6d1c-3c3b-4b8e-9a55-2f2c6e0f7a10","copy",null,"t","running","q",0,0,0,"m","s",null,true,null,null,null)";
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      // Older file without recoveryResolved and logPath; optional keys missing.
      {"{" + head + counters + tail + "}", true},
      // Unknown key ignored, trailing white space allowed.
      {"{" + head + counters + tail + R"(,"note":"x"} )" + "\n\t\r", true},
      {array16 + "]", true},
      {array16 + ",true,\"/log\"]", true},
      {R"(["0d6f6d1c-3c3b-4b8e-9a55-2f2c6e0f7a10","copy",null,"t","running","q",0,0,0,"m","s",null,true,null,null])", false},
      {array16 + ",true,null,1]", false},
      {"{" + head + counters + R"("message":"m","startedAt":"s"})", false},   // no cancellable
      {"{" + head + R"("completed":-1,"total":2,"bytes":3,)" + tail + "}", false},
      {"{" + head + R"("completed":1.5,"total":2,"bytes":3,)" + tail + "}", false},
      {"{" + head + counters + tail + R"(,"kind":"copy"})", false},          // duplicate key
      {"{" + head + counters + tail + "} x", false},
      {"{" + head + counters + R"("message":"m","startedAt":"s","cancellable":"yes"})", false},
  };
  for (const Case& c : cases) {
    auto read = operation_record_read(c.text);
    EXPECT_EQ(read.has_value(), c.ok) << c.text << (read ? "" : " -> " + read.error().message);
  }
  // Missing optional members become false or empty, so an older file reads like a record in which
  // they were never set.
  auto old = operation_record_read("{" + head + counters + tail + "}");
  ASSERT_TRUE(old.has_value());
  EXPECT_FALSE(old->recoveryResolved);
  EXPECT_FALSE(old->logPath.has_value());
  EXPECT_FALSE(old->projectId.has_value());
  EXPECT_EQ(old->status, "done-ish");
  auto short_array = operation_record_read(R"(["a","b"])");
  ASSERT_FALSE(short_array.has_value());
  EXPECT_EQ(short_array.error().code, "serialization");
  // Column 9 is the closing bracket of the nine-character input, the point where the reader learns
  // that only 2 elements came.
  EXPECT_EQ(short_array.error().message, "invalid length 2, expected struct Operation with 20 elements at line 1 column 9");
}
