// The protocol module: the outgoing queue (values until flushed, runs of a
// control's operation joined), and the decoder of browser messages with the
// parts it refuses.
#include <gtest/gtest.h>

#include <limits>

#include "Web/Protocol.h"
#include "Web/WebControl.h"
#include "Web/WireProperties.h"

namespace kzq::web {
namespace {

// Checks both directions of the browser protocol by exact results. Operations pushed on an
// OutgoingQueue are compared with the JSON batch taken from it, and message texts go through
// DecodeBrowserMessage, whose fields and refusals are checked at their limits and just past them.
// The readers that follow decoding (EventArguments, DecodeRowWindowRequest, DecodeValue) are fed
// Json values made in the process, since some of these cannot be written as JSON text. WireProbe
// then runs typed values through a control's property table, and the last test covers the size
// limits applied to a message's text.
TEST(ProtocolTest, TheQueueKeepsValuesAndJoinsARunOfOneControlsOperation) {
  OutgoingQueue queue;
  queue.Push(op::Set("c1", "text", "a \"quoted\" <text>"));
  EXPECT_FALSE(queue.ExtendLastControlOperation("c2", "rows", Json::array({"a"}))) << "the last is no control operation";
  queue.Push(op::Control("c2", "rows", Json::array({Json::array({"x"})})));
  // The extra element is appended to the data of the operation already queued: [["x"]] becomes
  // [["x"],["a",["1"]]], and no new operation is added.
  EXPECT_TRUE(queue.ExtendLastControlOperation("c2", "rows", Json::array({"a", Json::array({"1"})})));
  EXPECT_FALSE(queue.ExtendLastControlOperation("c3", "rows", Json::array({"r", 0}))) << "another control";
  EXPECT_FALSE(queue.ExtendLastControlOperation("c2", "upload", Json::object())) << "another operation";
  queue.Push(op::Control("c2", "upload", Json::object()));
  EXPECT_FALSE(queue.ExtendLastControlOperation("c2", "upload", Json::array())) << "its data is no array";
  // Three operations: the set, the joined rows and the upload. The four refused extensions must
  // have left nothing behind, because a caller that gets false still has to push the operation
  // itself.
  ASSERT_EQ(queue.Size(), 3u);

  std::string batch = queue.Take();
  EXPECT_TRUE(queue.Empty());
  auto parsed = ParseJson(batch);
  ASSERT_TRUE(parsed);
  // Json reads a braced list of pairs that start with a string as an object. Real arrays are
  // therefore spelled with Json::array, or {"a", ...} could turn into a member named a.
  const Json expected = {{"ops",
                          {{{"op", "set"}, {"id", "c1"}, {"props", {{"text", "a \"quoted\" <text>"}}}},
                           {{"op", "control"},
                            {"id", "c2"},
                            {"name", "rows"},
                            {"data", Json::array({Json::array({"x"}), Json::array({"a", Json::array({"1"})})})}},
                           {{"op", "control"}, {"id", "c2"}, {"name", "upload"}, {"data", Json::object()}}}}};
  // Compared as parsed values, so the order of the keys in the batch does not matter here. The two
  // checks below compare the text itself.
  EXPECT_EQ(*parsed, expected);
  // An empty queue still yields a well-formed batch with an empty list, not an empty string.
  EXPECT_EQ(queue.Take(), "{\"ops\":[]}");
  EXPECT_EQ(OutgoingQueue::Single(op::Quit("bye")), "{\"ops\":[{\"op\":\"quit\",\"text\":\"bye\"}]}");
}

// A value encoded once for many queues: each batch carries its bytes by
// reference, where its stand-in is, exactly as the value itself would be
// written there.
TEST(ProtocolTest, ASharedValueIsWrittenByReferenceAsTheValueItself) {
  // The values cover escapes, control characters, multi-byte characters, broken UTF-8, nesting,
  // empty containers and null. The test does not fix how broken bytes are written, only that the
  // shared path and the direct path write the same.
  const Json values[] = {
      "Joe: hello",
      "quotes \" and \\ backslashes, \t\n\x01 controls, <b>&amp;</b>, \xE2\x80\xA8, \xC3\xBC \xF0\x9F\x98\x80",
      "bytes that are no UTF-8: \xFF\xC3",
      Json::array({"a", Json::array({"b", Json{{"k", "v"}, {"a", nullptr}}}), 1.5, -7, true}),
      Json{{"c", Json::array({"x"})}, {"s", Json::array({""})}},
      Json::array(),
      nullptr,
  };
  for (const Json& value : values) {
    // The reference batch: the same three operations with the value placed in them directly. Its
    // text is what the shared form must reproduce byte for byte.
    OutgoingQueue own;
    own.Push(op::Set("c1", "text", "before"));
    own.Push(op::Control("c2", "rows", Json::array({Json::array({"i", 0, value})})));
    own.Push(op::Set("c3", "text", value));
    const std::string expected = own.Take();

    // From here on the test holds one reference to the encoded bytes, the baseline for the
    // use_count check at the end of the loop.
    const SharedBytes bytes = EncodeShared(value);
    OutgoingQueue queue;
    queue.Push(op::Set("c1", "text", "before"));
    queue.Push(op::Control("c2", "rows", Json::array({Json::array({"i", 0, queue.Refer(bytes)})})));
    queue.Push(op::Set("c3", "text", queue.Refer(bytes)));
    OutgoingMessage message = queue.TakeMessage();
    EXPECT_TRUE(queue.Empty());
    EXPECT_EQ(message.Text(), expected) << value.dump();
    // Size must count the referred bytes as well as the message's own text, and agree with the
    // text's length in bytes.
    EXPECT_EQ(message.Size(), expected.size());
    size_t referred = 0;
    // Compares the shared pointers, not their contents, so a piece holding an equal copy would not
    // be counted. One piece comes from the rows operation and one from the set on c3, which gives
    // 2.
    for (const OutgoingMessage::Piece& piece : message.Pieces()) referred += piece.shared == bytes ? 1 : 0;
    EXPECT_EQ(referred, 2u) << "the bytes themselves, not a copy";
    // Overwriting the message releases its pieces. The count can only fall back to 1 if the queue
    // kept no reference of its own after TakeMessage.
    message = OutgoingMessage();
    EXPECT_EQ(bytes.use_count(), 1) << "nothing holds them once the batch is gone";
  }
  // A queue cleared (its browser gone) lets go of what it referred to.
  const SharedBytes bytes = EncodeShared("x");
  OutgoingQueue queue;
  queue.Push(op::Set("c1", "text", queue.Refer(bytes)));
  queue.Clear();
  EXPECT_EQ(bytes.use_count(), 1);
  EXPECT_EQ(queue.Take(), "{\"ops\":[]}");
}

// An empty parent is still sent, as null, while "before" and "newWindow" are left out altogether.
// The first comparison is of the whole object, so an extra key would fail it.
TEST(ProtocolTest, BuildersLeaveOutWhatIsNotGiven) {
  EXPECT_EQ(op::Create("c2", "label", "", Json::object()),
            (Json{{"op", "create"}, {"id", "c2"}, {"kind", "label"}, {"parent", nullptr}, {"props", Json::object()}}));
  EXPECT_EQ(op::Create("c2", "label", "c1", Json::object(), "c3")["before"], "c3");
  EXPECT_FALSE(op::Url("/x", false).contains("newWindow"));
  EXPECT_EQ(op::Url("/x", true)["newWindow"], true);
}

TEST(ProtocolTest, HelloValuesAreChecked) {
  auto hello = DecodeBrowserMessage(
      R"({"type":"hello","session":"s1","token":"t","width":1e9,"height":-5,"time":1700000000000,)"
      R"("timezoneOffset":99999,"language":"de-DE-x-a-very-long-private-use-tag-indeed"})");
  // Out-of-range values do not cost the message: the width 1e9 becomes 100000, the height -5
  // becomes 0 and the offset 99999 becomes 1440. The language tag of 42 characters is cut to 35
  // instead of being dropped.
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->type, BrowserMessage::Type::Hello);
  EXPECT_EQ(hello->token, "t");
  EXPECT_EQ(hello->hello.session, "s1");
  EXPECT_EQ(hello->hello.width, 100000);
  EXPECT_EQ(hello->hello.height, 0);
  EXPECT_EQ(hello->hello.time, 1700000000000.0);
  EXPECT_EQ(hello->hello.timezoneOffset, 1440);
  EXPECT_EQ(hello->hello.language->size(), 35u);

  // Values of the wrong type count as not given: the session 7 becomes an empty string, the
  // language 5 becomes none, and so does the negative time. The hello itself is still accepted.
  auto bare = DecodeBrowserMessage(R"({"type":"hello","session":7,"time":-1,"language":5})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->hello.session, "");
  EXPECT_FALSE(bare->hello.time);
  EXPECT_FALSE(bare->hello.language);
  EXPECT_EQ(bare->token, "");
}

// Numbers beyond what their use holds, as a visitor can write them: each
// value is taken into its range or refused as a malformed value is (for the
// hello: as if it were not given).
TEST(ProtocolTest, HelloNumbersBeyondTheirRangeCountAsNoneOrAreBroughtIntoIt) {
  struct Case {
    const char* time;
    std::optional<double> decoded;
  };
  // The time is never clamped: it is kept exactly or dropped. 8.64e15 is taken and one millisecond
  // more is not; 0, negative numbers and a number in quotes give none too.
  const Case times[] = {
      {"1", 1.0},
      {"8.64e15", 8.64e15},  // the last moment a script's Date can hold
      {"8640000000000001", std::nullopt},
      {"1e22", std::nullopt},
      {"1.7976931348623157e308", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"0", std::nullopt},
      {"-1e22", std::nullopt},
      {"null", std::nullopt},
      {"\"1700000000000\"", std::nullopt},
  };
  for (const Case& c : times) {
    auto hello = DecodeBrowserMessage(std::string(R"({"type":"hello","session":"s","time":)") + c.time + "}");
    ASSERT_TRUE(hello) << c.time;
    EXPECT_EQ(hello->hello.time, c.decoded) << c.time;
  }
  // One number text is tried in fields with different rules. The offset is clamped to -1440..1440
  // and keeps its fraction; a dimension is clamped to 0..100000 and loses it. So 640.9 stays 640.9
  // as an offset but becomes 640 as a width, and -90.5 becomes 0.
  struct Number {
    const char* text;
    double timezoneOffset;
    int32_t dimension;
  };
  const Number numbers[] = {
      {"1.7976931348623157e308", 1440, 100000},
      {"-1.7976931348623157e308", -1440, 0},
      {"18446744073709551615", 1440, 100000},
      {"-9223372036854775808", -1440, 0},
      {"-90.5", -90.5, 0},
      {"640.9", 640.9, 640},
      {"true", 0, 0},
  };
  for (const Number& n : numbers) {
    const std::string v = n.text;
    // The text is spliced in unquoted, so the decoder's own number parsing meets the huge values.
    auto hello = DecodeBrowserMessage(R"({"type":"hello","timezoneOffset":)" + v + R"(,"width":)" + v +
                                      R"(,"height":)" + v + "}");
    ASSERT_TRUE(hello) << v;
    EXPECT_EQ(hello->hello.timezoneOffset, n.timezoneOffset) << v;
    EXPECT_EQ(hello->hello.width, n.dimension) << v;
    EXPECT_EQ(hello->hello.height, n.dimension) << v;
    // A resize must follow the same bounds as the hello, or a window could reach by resizing a
    // size it could not start with.
    auto resize = DecodeBrowserMessage(R"({"type":"resize","width":)" + v + R"(,"height":)" + v + "}");
    ASSERT_TRUE(resize) << v;
    EXPECT_EQ(resize->width, n.dimension) << v;
    EXPECT_EQ(resize->height, n.dimension) << v;
  }
}

// A list's window [first, count]: taken only when both fit a row index, so
// that first + count cannot overflow wherever the list adds them.
TEST(ProtocolTest, AWindowRequestIsTakenOnlyWithinRowIndexes) {
  // Held as int64_t so that top + 1 below is a real value one past the row index range and not an
  // int32_t overflow.
  const int64_t top = INT32_MAX;
  struct Case {
    Json args;
    bool taken;
  };
  // The first row must lie in 0..INT32_MAX and the count in 1..INT32_MAX, so a count of 0 is
  // refused. The number must also be stored as an integer, which refuses 1.0, and there must be
  // exactly two arguments.
  const Case cases[] = {
      {Json::array({0, 1}), true},
      {Json::array({top, top}), true},  // past any list's end: the list answers with what it has
      {Json::array({INT64_MAX, 1}), false},
      {Json::array({top + 1, 1}), false},
      {Json::array({0, top + 1}), false},
      {Json::array({0, INT64_MAX}), false},
      {Json::array({UINT64_MAX, 1}), false},
      {Json::array({INT64_MIN, 1}), false},
      {Json::array({-1, 1}), false},
      {Json::array({0, 0}), false},
      {Json::array({0, -1}), false},
      {Json::array({1.0, 1}), false},
      {Json::array({1e300, 1}), false},
      {Json::array({0, 1, 2}), false},
  };
  for (const Case& c : cases) {
    std::optional<RowWindowRequest> request = DecodeRowWindowRequest(EventArguments(c.args));
    EXPECT_EQ(request.has_value(), c.taken) << c.args.dump();
    // Only taken requests have values to compare; a wrongly refused one has already failed the
    // check above.
    if (request) {
      EXPECT_EQ(request->first, c.args[0].get<int64_t>());
      EXPECT_EQ(request->count, c.args[1].get<int64_t>());
    }
  }
}

// Event arguments beyond what their readers give: no wrapped integer, no
// NaN or infinity (which JSON text cannot hold, but a value made in the
// process can).
TEST(ProtocolTest, EventArgumentsBeyondTheirTypeAreNone) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // The indexes used below: 0 and 1 exceed int64_t (1 is 2^63, just one past its maximum), 2 is
  // its minimum, 3 to 5 are not finite, 6 is finite but huge, and 7 and 8 are mouse details with
  // an unusable button.
  const Json args = Json::array({UINT64_MAX, uint64_t{1} << 63, INT64_MIN, nan, inf, -inf, 1e300,
                                 Json{{"button", nan}}, Json{{"button", -inf}}});
  EventArguments a(args);
  EXPECT_FALSE(a.Integer(0)) << "beyond int64_t: not read as -1";
  EXPECT_FALSE(a.Integer(1));
  EXPECT_EQ(a.Integer(2), INT64_MIN);
  // Integer refuses a value outside the given range, whereas Number brings a finite one into it:
  // 1e300 reads as 1e6 further down.
  EXPECT_FALSE(a.Integer(2, -10, 10));
  EXPECT_EQ(a.Integer(2, INT64_MIN, 0), INT64_MIN);
  for (size_t i : {3, 4, 5}) {
    EXPECT_FALSE(a.Number(i, -1e6, 1e6)) << i;
    EXPECT_TRUE(std::holds_alternative<std::monostate>(a.Any(i))) << i;
  }
  EXPECT_EQ(a.Number(6, -1e6, 1e6), 1e6);
  // Any falls back to double for an integer too large for int64_t. The nearest double is 2^64, and
  // the literal here rounds to the same value, so the comparison is exact.
  EXPECT_EQ(std::get<double>(a.Any(0)), 18446744073709551615.0);
  // A bad button does not discard the mouse details; it falls back to button 0.
  for (size_t i : {7, 8}) {
    auto mouse = a.Mouse(i);
    ASSERT_TRUE(mouse) << i;
    EXPECT_EQ(mouse->button, 0) << i;
  }
}

TEST(ProtocolTest, MalformedPartsAreRefusedAndTheRestKept) {
  struct Case {
    const char* message;
    size_t changes;
    bool event;
    std::vector<std::string> refused;
  };
  // A bad element is refused on its own. In the third case 1, the numeric id and the entry without
  // values give three refusals, while the entry with empty values is kept. An event that is null
  // counts as absent and is not refused. The last case shows that a resize carries changes too.
  const Case cases[] = {
      {R"({"type":"event","changes":[{"id":"c1","values":{"text":"a"}}],"event":{"id":"c2","name":"Action"}})", 1, true,
       {}},
      {R"({"type":"event","changes":{"id":"c1"},"event":{"id":"c2","name":"Action"}})", 0, true, {"changes"}},
      {R"({"type":"event","changes":[1,{"id":2,"values":{}},{"id":"c1"},{"id":"c1","values":{}}],"event":null})", 1,
       false, {"change", "change", "change"}},
      {R"({"type":"event","event":"Action"})", 0, false, {"event"}},
      {R"({"type":"event","event":{"id":"c2"}})", 0, false, {"event"}},
      {R"({"type":"event","event":{"id":"c2","name":"Action","args":{}}})", 0, false, {"arguments of c2"}},
      {R"({"type":"resize","width":800,"height":600,"changes":[{"id":"c1","values":{"x":1}}]})", 1, false, {}},
  };
  for (const Case& c : cases) {
    auto decoded = DecodeBrowserMessage(c.message);
    ASSERT_TRUE(decoded) << c.message;
    EXPECT_EQ(decoded->changes.size(), c.changes) << c.message;
    EXPECT_EQ(decoded->event.has_value(), c.event) << c.message;
    std::vector<std::string> refused;
    // Joins the kind of the refusal with its detail, if it has one, as in "arguments of c2".
    for (const Refusal& r : decoded->refused) refused.push_back(std::string(r.what) + (r.detail.empty() ? "" : " " + r.detail));
    EXPECT_EQ(refused, c.refused) << c.message;
  }
  // Too many changes or arguments.
  Json many = Json::array();
  // Three changes against a limit of 2: the whole list is dropped, not cut to its first two. The
  // event with two arguments against a limit of 1 goes the same way, which makes two refusals in
  // all.
  for (int i = 0; i < 3; ++i) many.push_back(Json{{"id", "c1"}, {"values", Json::object()}});
  MessageLimits limits;
  limits.changes = 2;
  limits.eventArguments = 1;
  auto over = DecodeBrowserMessage(
      DumpJson(Json{{"type", "event"}, {"changes", many}, {"event", {{"id", "c1"}, {"name", "X"}, {"args", {1, 2}}}}}),
      limits);
  ASSERT_TRUE(over);
  EXPECT_TRUE(over->changes.empty());
  EXPECT_FALSE(over->event);
  EXPECT_EQ(over->refused.size(), 2u);

  // Text that is no JSON object gives no message at all, unlike an object with bad parts.
  EXPECT_FALSE(DecodeBrowserMessage("[1,2]"));
  EXPECT_FALSE(DecodeBrowserMessage("{"));
  // An unknown type still decodes, so the caller can see its name, but its event is not read even
  // though it is well formed.
  auto other = DecodeBrowserMessage(R"({"type":"shout","event":{"id":"c1","name":"Action"}})");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->type, BrowserMessage::Type::Other);
  EXPECT_EQ(other->typeName, "shout");
  EXPECT_FALSE(other->event);
}

TEST(ProtocolTest, EventArgumentReaders) {
  const Json args = Json::array({"text", 42, 2.5, Json{{"button", 99}, {"shift", true}, {"alt", "yes"}}, nullptr});
  EventArguments a(args);
  EXPECT_EQ(a.Count(), 5u);
  EXPECT_EQ(a.Text(0), "text");
  EXPECT_FALSE(a.Text(1));
  EXPECT_EQ(a.Integer(1), 42);
  EXPECT_FALSE(a.Integer(2)) << "not a whole number";
  EXPECT_EQ(a.Number(2, 0, 2), 2.0) << "brought into the range";
  // Index 0 is present but is text, and index 9 is absent. Both give none, and a default given by
  // the caller fills in for the absent one.
  EXPECT_FALSE(a.Number(0, 0, 10));
  EXPECT_FALSE(a.Number(9, 0, 10)) << "absent, no default";
  EXPECT_EQ(a.Number(9, 0, 10, 3.0), 3.0);
  auto mouse = a.Mouse(3);
  ASSERT_TRUE(mouse);
  // The button 99 is brought down to 16, the upper end of its range.
  EXPECT_EQ(mouse->button, 16);
  EXPECT_TRUE(mouse->shift);
  EXPECT_FALSE(mouse->alt) << "only true itself is true";
  // An argument that is present but no object is refused, while an absent one yields default
  // details.
  EXPECT_FALSE(a.Mouse(0));
  EXPECT_TRUE(a.Mouse(9)) << "absent: the default details";
  EXPECT_TRUE(std::holds_alternative<std::monostate>(a.Any(7))) << "past the end: nothing";
  EXPECT_EQ(EventArguments(Json("no array")).Count(), 0u);
}


// Which type a changed value decodes as: each case names the one type (or
// none) that takes it.
TEST(ProtocolTest, ChangedValuesDecodeOnlyAsTheTypeTheyAre) {
  enum Takes { None, Boolean, Integer, Text, Cell };
  struct Case {
    Json value;
    Takes takes;
  };
  const std::vector<Case> cases = {
      {true, Boolean},
      {false, Boolean},
      {0, Integer},
      {-1, Integer},
      {INT32_MAX, Integer},
      {INT32_MIN, Integer},
      {int64_t{INT32_MAX} + 1, None},  // beyond int32_t
      {int64_t{INT32_MIN} - 1, None},
      {UINT64_MAX, None},
      {1.5, None},
      {1.0, None},  // a number with a point is no whole number
      {"", Text},
      {"1", Text},
      {"true", Text},
      {std::string(kMaxTextValue, 'x'), Text},
      {std::string(kMaxTextValue + 1, 'x'), None},  // over-long
      {Json::array({0, 1}), Cell},
      {Json::array({-1, 2}), Cell},  // a cell the decoder takes; whether it exists is the control's
      {Json::array({0}), None},
      {Json::array({0, 1, 2}), None},
      {Json::array({"0", 1}), None},
      {Json::array({0, 1.5}), None},
      {Json::array({0, int64_t{1} << 40}), None},
      {Json{{"row", 0}, {"column", 1}}, None},
      {nullptr, None},
      {Json::object(), None},
  };
  // Each value goes through all four decoders, so the test also fails when a second type accepts a
  // value, such as true read as the integer 1.
  for (const Case& c : cases) {
    // The trace is cut to 40 characters because two of the cases are texts about kMaxTextValue
    // long.
    SCOPED_TRACE(c.value.dump().substr(0, 40));
    EXPECT_EQ(DecodeValue<bool>(c.value).has_value(), c.takes == Boolean);
    EXPECT_EQ(DecodeValue<int32_t>(c.value).has_value(), c.takes == Integer);
    EXPECT_EQ(DecodeValue<std::string>(c.value).has_value(), c.takes == Text);
    EXPECT_EQ(DecodeValue<GridCell>(c.value).has_value(), c.takes == Cell);
  }
  // The loop only checks whether a value is taken; these lines check what comes out, including
  // that a cell is written row first.
  EXPECT_EQ(DecodeValue<int32_t>(Json(-7)), -7);
  auto cell = DecodeValue<GridCell>(Json::array({3, 4}));
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->row, 3);
  EXPECT_EQ(cell->column, 4);
}

}  // namespace
}  // namespace kzq::web

namespace kzq {
namespace {

// A control whose table takes one value of each type and notes what reached it.
class WireProbe : public WebControl {
 public:
  const char* Kind() const override { return "probe"; }
  // Sending and taking both go through Wire::all, so that one table decides which keys the control
  // knows.
  void Describe(web::Json& props) const override { web::DescribeWire(*this, Wire::all, props); }
  bool ApplyChange(const std::string& key, const web::Json& value) override {
    return web::TakeWireChange(*this, Wire::all, key, value);
  }
  // Holds each value that got past decoding, in order of arrival, including those the control then
  // refused.
  std::vector<std::string> taken;
  String caption = "Caption \u00e9";

 private:
  bool TakeOn(bool on) { return Note(on ? "on" : "off"); }
  // Notes the row before judging it, so a refused -1 still shows up in taken. That separates a
  // refusal by the control from one by the decoder.
  bool TakeRow(int32_t row) { return Note(std::to_string(row)) && row >= 0; }
  bool TakeText(const std::string& text) { return Note(text); }
  bool TakeCell(web::GridCell cell) { return Note(std::to_string(cell.row) + "," + std::to_string(cell.column)); }
  // Returns true so that a taker can return it directly or chain its own rule after it with &&.
  bool Note(const std::string& what) {
    taken.push_back(what);
    return true;
  }
  // Each entry pairs a key with a sender and, optionally, a taker. The taker's parameter type
  // selects the decoding, so TakeRow is only called with a value that decodes as int32_t.
  struct Wire {
    static constexpr web::WireProperty caption{"caption", web::Send<&WireProbe::caption>};
    // The four entries with a taker all send the caption, as only their keys matter when the
    // properties are described.
    static constexpr web::WireProperty on{"on", web::Send<&WireProbe::caption>, web::Take<&WireProbe::TakeOn>};
    static constexpr web::WireProperty row{"row", web::Send<&WireProbe::caption>, web::Take<&WireProbe::TakeRow>};
    static constexpr web::WireProperty text{"text", web::Send<&WireProbe::caption>, web::Take<&WireProbe::TakeText>};
    static constexpr web::WireProperty cell{"cell", web::Send<&WireProbe::caption>, web::Take<&WireProbe::TakeCell>};
    static constexpr const web::WireProperty* all[] = {&caption, &on, &row, &text, &cell};
  };
};

// A value of the wrong type never reaches the control: the protocol's
// decoding refuses it; the control sees only typed values and refuses by its own rules.
TEST(WirePropertiesTest, AControlSeesOnlyValuesOfItsPropertysType) {
  WireProbe probe;
  struct Case {
    const char* key;
    web::Json value;
    bool applied;
  };
  const std::vector<Case> cases = {
      {"on", true, true},          {"on", 1, false},        {"on", "true", false},
      {"row", 2, true},            {"row", -1, false},      {"row", 2.5, false},  {"row", "2", false},
      {"text", "typed", true},     {"text", 5, false},      {"text", nullptr, false},
      {"cell", web::Json::array({1, 0}), true},             {"cell", web::Json::array({1}), false},
      {"caption", "x", false},  // sent only, never taken
      {"unknown", true, false},
  };
  // One probe serves all cases, so taken collects their notes in table order.
  for (const Case& c : cases) {
    EXPECT_EQ(probe.ApplyChange(c.key, c.value), c.applied) << c.key << " " << c.value.dump();
  }
  // Five notes for four applied changes. Values such as 1 for "on" or 2.5 for "row" leave no note,
  // which shows that they were stopped before reaching the control.
  EXPECT_EQ(probe.taken, (std::vector<std::string>{"on", "2", "-1", "typed", "1,0"}))
      << "-1 is an integer: the control's own rule refuses it";

  web::Json props;
  probe.Describe(props);
  EXPECT_EQ(props["caption"], "Caption \u00e9") << "a String goes out as UTF-8";
  // One property for each entry of the table, including the caption that cannot be taken.
  EXPECT_EQ(props.size(), 5u);
}

}  // namespace
}  // namespace kzq

namespace kzq::web {
namespace {

TEST(ProtocolTest, MessagesBeyondTheirDepthElementsOrBytesAreRefusedUnparsed) {
  // The outer object, the event and the args array already make three levels, so depth - 3 further
  // brackets reach exactly the given depth. The depth must be at least 3, or the unsigned
  // subtraction wraps around.
  auto nested = [](size_t depth) {
    return R"({"type":"event","event":{"id":"c1","name":"X","args":[)" + std::string(depth - 3, '[') +
           std::string(depth - 3, ']') + "]}}";
  };
  // Builds an event with count small integers as arguments. The accepted case stays 10 below the
  // limit to leave room for the members around them, so it does not pin the exact count.
  auto numbers = [](size_t count) {
    std::string text = R"({"type":"event","event":{"id":"c1","name":"X","args":[)";
    for (size_t i = 0; i < count; ++i) text += (i == 0 ? "" : ",") + std::to_string(i);
    return text + "]}}";
  };
  // Brackets, commas and escaped quotes inside strings are text, not structure.
  std::string inText = R"({"type":"event","changes":[{"id":"c1","values":{"text":")" + std::string(70, '[') +
                       std::string(20000, ',') + R"(\"]"}}],"event":null})";
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {nested(kMaxMessageDepth), true},
      {nested(kMaxMessageDepth + 1), false},
      {nested(1000000), false},
      {numbers(kMaxMessageElements - 10), true},
      {numbers(kMaxMessageElements + 1), false},
      {numbers(2000000), false},
      {inText, true},
      {R"({"type":"ping","pad":")" + std::string(kMaxMessageBytes, 'x') + R"("})", false},
  };
  for (const Case& c : cases) {
    // The check on the raw text and the full decoder must agree on each case. The failure text is
    // cut to 80 characters because some messages are megabytes long.
    EXPECT_EQ(WithinMessageLimits(c.text, MessageLimits()), c.accepted) << c.text.substr(0, 80);
    EXPECT_EQ(DecodeBrowserMessage(c.text).has_value(), c.accepted) << c.text.substr(0, 80);
  }
  // The largest batch of changes the decoder takes is within the limits.
  Json changes = Json::array();
  // Ties the limits together: the element limit must leave room for the most changes, with two
  // values each, plus the most arguments, with two members each. Raising either count or lowering
  // the element limit alone can make this fail.
  for (size_t i = 0; i < kMaxChangesPerMessage; ++i) {
    changes.push_back(Json{{"id", "c" + std::to_string(i)}, {"values", {{"text", "a"}, {"listIndex", 3}}}});
  }
  Json args = Json::array();
  for (size_t i = 0; i < kMaxEventArguments; ++i) args.push_back(Json{{"button", 0}, {"shift", false}});
  auto full = DecodeBrowserMessage(
      DumpJson(Json{{"type", "event"}, {"changes", changes}, {"event", {{"id", "c1"}, {"name", "X"}, {"args", args}}}}));
  ASSERT_TRUE(full);
  // Both counts are inclusive: exactly kMaxChangesPerMessage changes are kept, and an event with
  // exactly kMaxEventArguments arguments is not refused.
  EXPECT_EQ(full->changes.size(), kMaxChangesPerMessage);
  EXPECT_TRUE(full->event);
}

}  // namespace
}  // namespace kzq::web
