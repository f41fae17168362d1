// The records the library holds in its lists: written forms and reading rules.
#include <gtest/gtest.h>

#include "records/checkpoint_record.hpp"
#include "records/editor_record.hpp"
#include "records/incoming_record.hpp"
#include "records/project_record.hpp"
#include "records/recipe_record.hpp"
#include "records/record_test_util.hpp"
#include "records/repository_record.hpp"
#include "store/library.hpp"

using namespace quenlow;
using quenlow::test::ErrorCase;
using quenlow::test::expect_round_trip;
using quenlow::test::read_error;
using quenlow::test::read_error_plain;

namespace {

// {input, written}; an empty `written` means the input is written back as it is.
struct RoundTrip {
  std::string input;
  std::string written;
  // An empty string can serve as the marker for "same as the input" because no JSON document is
  // empty.
  const std::string& out() const { return written.empty() ? input : written; }
};

constexpr const char* kProject =
    R"({"id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","path":"/home/ana/Avatars/Kitsune","name":"Kitsune é \u0001",)"
    R"("favorite":true,"collectionId":"c1","tags":["avatar","wip"],"note":"line\nnext \"q\" /","addedAt":"2024-05-01T10:00:00+00:00",)"
    R"("lastOpenedAt":"2024-05-02T11:00:00.123+00:00","editorId":"e1","editorArguments":["-force-vulkan",""]})";

}  // namespace

TEST(ProjectRecordTest, WrittenFormsAndOptionalMembers) {
  // The later checks pick cases 1 and 2 by index, so a new case belongs at the end.
  const RoundTrip cases[] = {
      {kProject, ""},
      // Optional members left out are written as null, never dropped.
      {R"({"note":"","tags":[],"addedAt":"t","favorite":false,"name":"n","path":"/p","id":"a"})",
       R"({"id":"a","path":"/p","name":"n","favorite":false,"collectionId":null,"tags":[],"note":"","addedAt":"t",)"
       R"("lastOpenedAt":null,"editorId":null,"editorArguments":null})"},
      // An empty argument list stays distinct from null; unknown keys are dropped.
      {R"({"id":"a","path":"/p","name":"n","favorite":false,"collectionId":null,"tags":["x"],"note":"","addedAt":"t",)"
       R"("lastOpenedAt":null,"editorId":null,"editorArguments":[],"future":{"deep":[[{}]]}})",
       R"({"id":"a","path":"/p","name":"n","favorite":false,"collectionId":null,"tags":["x"],"note":"","addedAt":"t",)"
       R"("lastOpenedAt":null,"editorId":null,"editorArguments":[]})"},
  };
  for (const auto& c : cases) expect_round_trip<ProjectRecord>(c.input, c.out());
  auto sparse = json::from_json<ProjectRecord>(cases[1].input);
  ASSERT_TRUE(sparse);
  // The text check alone shows null being written; this one shows that the value in memory is
  // absent and not an empty list.
  EXPECT_FALSE(sparse->editorArguments);
  // Here the member is present and holds a list of no elements, the counterpart of the absent
  // value above.
  EXPECT_EQ(json::from_json<ProjectRecord>(cases[2].input)->editorArguments, std::vector<std::string>{});
}

TEST(ProjectRecordTest, ReadingRules) {
  // A missing member is reported at the closing brace, and the first one in record order is named:
  // with just id and note given, that is path. A wrong type is reported at the last character of
  // the value. A duplicate is reported at the end of the second key, before its value is read:
  // column 14 in {"id":"a","id":"b"}. The array form needs all 11 elements, although the object
  // form may leave optional members out.
  const ErrorCase cases[] = {
      {R"({"id":"a","path":"/p","name":"n","tags":[],"note":"","addedAt":"t"})",
       "missing field `favorite` at line 1 column 67"},
      {R"({"id":"a","note":""})", "missing field `path` at line 1 column 20"},
      {R"(["a","/p","n",false,null,[],"","t",null,null])",
       "invalid length 10, expected struct ProjectRecord with 11 elements at line 1 column 45"},
      {R"(["a","/p","n",false,null,[],"","t",null,null,null,1])", "trailing characters at line 1 column 51"},
      {R"(["a","/p","n",false])", "invalid length 4, expected struct ProjectRecord with 11 elements at line 1 column 20"},
      {R"({"id":"a","path":"/p","name":"n","favorite":false,"tags":null,"note":"","addedAt":"t"})",
       "invalid type: null, expected a sequence at line 1 column 61"},
      {R"({"id":"a","path":"/p","name":5})", "invalid type: integer `5`, expected a string at line 1 column 30"},
      {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
      {R"("a")", "invalid type: string \"a\", expected struct ProjectRecord at line 1 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<ProjectRecord>(c.input), c.message) << c.input;
  // Exactly 11 elements read without error, and the helper answers "<ok>" for that. Together with
  // the 10 and 12 element cases this fixes the length from both sides.
  EXPECT_EQ(read_error<ProjectRecord>(R"(["a","/p","n",false,null,[],"","t",null,null,null])"), "<ok>");
}

TEST(CollectionTest, WrittenFormsAndReadingRules) {
  // The members are put back in record order and the unknown "x" is dropped, but the mixed-case
  // colour is kept as it was given.
  expect_round_trip<Collection>(R"({"color":"#A0b1C2","id":"c1","x":1,"name":"Avatars"})",
                                R"({"id":"c1","name":"Avatars","color":"#A0b1C2"})");
  // Leaving colour out and giving it as null are different errors: the first is a missing field,
  // the second a wrong type.
  const ErrorCase cases[] = {
      {R"({"id":"c1","name":"Avatars"})", "missing field `color` at line 1 column 28"},
      {R"(["c1","Avatars"])", "invalid length 2, expected struct Collection with 3 elements at line 1 column 16"},
      {R"({"id":"c1","name":"Avatars","color":null})", "invalid type: null, expected a string at line 1 column 40"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<Collection>(c.input), c.message) << c.input;
}

TEST(EditorTest, WrittenFormsAndReadingRules) {
  // The second source value shows that reading accepts any text there and writes it back. The
  // missing revision is written as null.
  const RoundTrip cases[] = {
      {R"({"id":"e1","path":"/opt/Unity/Editor/Unity","version":"2022.3.22f1","source":"manual","revision":"887be4894c44"})", ""},
      {R"({"id":"e1","path":"/u","version":"2022.3.22f1","source":"anything"})",
       R"({"id":"e1","path":"/u","version":"2022.3.22f1","source":"anything","revision":null})"},
  };
  for (const auto& c : cases) expect_round_trip<Editor>(c.input, c.out());
  // Four elements read without a revision.
  auto four = json::from_json<Editor>(R"(["e1","/u","2022.3.22f1","discovered"])");
  // Stops the test on a failed read, since the next line looks inside the result.
  ASSERT_TRUE(four);
  EXPECT_FALSE(four->revision);
  // Three elements are too few because source is required, yet the message speaks of 5, the full
  // length. With six, the column is the end of the extra element: the second null ends at column
  // 33.
  const ErrorCase errors[] = {
      {R"({"id":"e1","path":"/u","version":"2022.3.22f1"})", "missing field `source` at line 1 column 47"},
      {R"(["e1","/u","2022.3.22f1"])", "invalid length 3, expected struct Editor with 5 elements at line 1 column 25"},
      {R"(["e1","/u","v","manual",null,null])", "trailing characters at line 1 column 33"},
  };
  for (const auto& c : errors) EXPECT_EQ(read_error<Editor>(c.input), c.message) << c.input;
}

TEST(RepositoryTest, WrittenFormsAndReadingRules) {
  // Upper-case letters come before lower-case ones in byte order, so the headers read A, X-Token,
  // a. "A" and "a" are separate entries, which means header names are not folded together by case.
  const RoundTrip cases[] = {
      {R"({"id":"r1","name":"VRChat Curated","url":"https://vrchat.github.io/curated.json","enabled":false,)"
       R"("headers":{"A":"1","X-Token":"t","a":"2"},"lastFetchedAt":"2024-05-01T10:00:00+00:00","feedId":"com.vrchat.curated"})", ""},
      // Header names come out in byte order; missing members take their defaults.
      {R"({"headers":{"b":"3","A":"1","a":"2"},"enabled":true,"url":"u","name":"n","id":"r1"})",
       R"({"id":"r1","name":"n","url":"u","enabled":true,"headers":{"A":"1","a":"2","b":"3"},"lastFetchedAt":null,"feedId":null})"},
      {R"({"id":"r1","name":"n","url":"u","enabled":true})",
       R"({"id":"r1","name":"n","url":"u","enabled":true,"headers":{},"lastFetchedAt":null,"feedId":null})"},
  };
  for (const auto& c : cases) expect_round_trip<Repository>(c.input, c.out());
  // Six elements reach as far as lastFetchedAt, and only feedId may be left off the end of the
  // array form.
  auto six = json::from_json<Repository>(R"(["r1","n","u",true,{},"t"])");
  ASSERT_TRUE(six) << six.error().message;
  EXPECT_EQ(six->lastFetchedAt, "t");
  EXPECT_FALSE(six->feedId);
  // Defaults apply to absent members, not to null: headers may be left out, but null is refused as
  // a wrong type. The array form is stricter than the object form, because five elements fail for
  // want of lastFetchedAt while an object may omit it.
  const ErrorCase errors[] = {
      {R"({"id":"r1","name":"n","url":"u"})", "missing field `enabled` at line 1 column 32"},
      {R"({"id":"r1","name":"n","url":"u","enabled":null})", "invalid type: null, expected a boolean at line 1 column 46"},
      {R"({"id":"r1","name":"n","url":"u","enabled":true,"headers":null})",
       "invalid type: null, expected a map at line 1 column 61"},
      {R"({"id":"r1","name":"n","url":"u","enabled":true,"headers":{"a":1}})",
       "invalid type: integer `1`, expected a string at line 1 column 63"},
      {R"(["r1","n","u",true,{}])", "invalid length 5, expected struct Repository with 7 elements at line 1 column 22"},
      {R"(["r1","n","u",true])", "invalid length 4, expected struct Repository with 7 elements at line 1 column 19"},
      {R"(["r1","n","u",true,{},null,null,null])", "trailing characters at line 1 column 36"},
      {R"(null)", "invalid type: null, expected struct Repository at line 1 column 4"},
  };
  for (const auto& c : errors) EXPECT_EQ(read_error<Repository>(c.input), c.message) << c.input;
}

TEST(SourceSpecTest, WrittenFormsAndReadingRules) {
  // Only url is required. Name becomes null, headers become empty and enabled becomes true, and
  // the array form may stop after its first element and take the same defaults.
  const RoundTrip cases[] = {
      {R"({"url":"https://example.com/index.json","name":"Mine","headers":{"Authorization":"Bearer x"},"enabled":false})", ""},
      {R"({"url":"https://example.com/index.json"})",
       R"({"url":"https://example.com/index.json","name":null,"headers":{},"enabled":true})"},
      {R"(["https://example.com/index.json"])",
       R"({"url":"https://example.com/index.json","name":null,"headers":{},"enabled":true})"},
      {R"({"url":"u","name":null,"enabled":true})", R"({"url":"u","name":null,"headers":{},"enabled":true})"},
  };
  for (const auto& c : cases) expect_round_trip<SourceSpec>(c.input, c.out());
  // An empty array lacks url, the one element without a default. The same gap in an object is
  // reported as a missing field.
  EXPECT_EQ(read_error<SourceSpec>("[]"), "invalid length 0, expected struct SourceSpec with 4 elements at line 1 column 2");
  EXPECT_EQ(read_error<SourceSpec>(R"({"name":"n"})"), "missing field `url` at line 1 column 12");
  // The plain reader's messages carry no line or column, and too many elements are described as a
  // length error instead of as trailing characters.
  EXPECT_EQ(read_error_plain<SourceSpec>(R"(["u","n",{},true,1])"), "invalid length 5, expected fewer elements in array");
  // A bad element is still reported before the length.
  EXPECT_EQ(read_error_plain<SourceSpec>(R"(["u","n",{},1,1])"), "invalid type: integer `1`, expected a boolean");
  // The default of true stands in for an absent member alone; an explicit null is a wrong type.
  // The same holds for headers on the next line.
  EXPECT_EQ(read_error_plain<SourceSpec>(R"({"url":"u","enabled":null})"), "invalid type: null, expected a boolean");
  EXPECT_EQ(read_error_plain<SourceSpec>(R"({"url":"u","headers":null})"), "invalid type: null, expected a map");
}

TEST(SourceSpecTest, GenericValueKeepsKeysInByteOrder) {
  // The initialiser follows the record's order: url, name, headers, enabled. The headers are given
  // out of byte order on purpose.
  SourceSpec spec{"https://example.com/index.json", "Mine", {{"b", "2"}, {"X-Key", "1"}}, true};
  // The generic value is sorted by key, so enabled comes first and url last, unlike the record's
  // own written form, which starts with url. The header names inside are sorted too.
  EXPECT_EQ(json::value_compact(source_spec_serialize(spec)),
            R"({"enabled":true,"headers":{"X-Key":"1","b":"2"},"name":"Mine","url":"https://example.com/index.json"})");
  spec.name.reset();
  // A cleared name reads as null from the generic value, in line with the null in the record's
  // written form.
  EXPECT_TRUE(source_spec_serialize(spec)["name"].is_null());
}

TEST(RecipeTest, WrittenFormsAndReadingRules) {
  // Reading checks the shape and not the meaning: an empty id and the kind "whatever" are both
  // accepted here. The array form may stop after its ninth element, favorite, and the last three
  // members are then written as null.
  const RoundTrip cases[] = {
      {R"({"id":"5f0c9a4e-3b1d-4c1a-9b7e-2a6f1d3c4b5a","name":"Avatar base","description":"With \"tools\"","kind":"avatar",)"
       R"("unityRange":">=2022.3.0 <2023","parentId":"builtin:avatar","packages":{"com.vrchat.avatars":"^3.5.0","com.vrchat.base":"*"},)"
       R"("assets":["/home/ana/Shaders.unitypackage","/a.UNITYPACKAGE"],"favorite":true,"exactEditor":"2022.3.22f1",)"
       R"("sourceProject":"/home/ana/Template","importedFrom":"com.example.template"})", ""},
      // The seven required keys alone; packages in key order; unknown keys dropped.
      {R"({"id":"","name":"n","description":"","kind":"whatever","packages":{"b":"1","a":"2"},"assets":[],"favorite":false,"x":[null]})",
       R"({"id":"","name":"n","description":"","kind":"whatever","unityRange":null,"parentId":null,"packages":{"a":"2","b":"1"},)"
       R"("assets":[],"favorite":false,"exactEditor":null,"sourceProject":null,"importedFrom":null})"},
      // Nine elements: through `favorite`.
      {R"(["i","n","d","world",null,null,{},["/x.unitypackage"],true])",
       R"({"id":"i","name":"n","description":"d","kind":"world","unityRange":null,"parentId":null,"packages":{},)"
       R"("assets":["/x.unitypackage"],"favorite":true,"exactEditor":null,"sourceProject":null,"importedFrom":null})"},
  };
  for (const auto& c : cases) expect_round_trip<Recipe>(c.input, c.out());

  // A recipe file's generic value lists the keys in byte order and reads back the same.
  auto full = json::from_json<Recipe>(cases[0].input);
  ASSERT_TRUE(full);
  // This form goes through a generic value, so its key order differs from the one checked by the
  // round trips above.
  std::string file_form = json::value_compact(json::to_value(*full));
  EXPECT_TRUE(file_form.starts_with(R"({"assets":)")) << file_form;
  // The closing brace in the searched text shows that unityRange is the last key, just as the
  // check before it shows that assets is the first.
  EXPECT_NE(file_form.find(R"(,"unityRange":">=2022.3.0 <2023"})"), std::string::npos) << file_form;
  // Compares the records rather than their texts, since the two forms differ in key order and must
  // still mean the same recipe.
  EXPECT_TRUE(*json::from_json<Recipe>(file_form) == *full);

  // The array lengths around the limit are 8, which is one short of favorite, and 13, which is one
  // more than the record has. With only an id given, name is reported because it is the next
  // required member in record order. A null id counts as a wrong type and not as missing.
  const ErrorCase errors[] = {
      {R"({"id":"i","name":"n","description":"d","kind":"k","packages":{},"assets":[]})",
       "missing field `favorite` at line 1 column 76"},
      {R"({"id":"i"})", "missing field `name` at line 1 column 10"},
      {R"(["i","n","d","k",null,null,{},[]])", "invalid length 8, expected struct Recipe with 12 elements at line 1 column 33"},
      {R"(["i","n","d","k"])", "invalid length 4, expected struct Recipe with 12 elements at line 1 column 17"},
      {R"(["i","n","d","k",null,null,{},[],true,null,null,null,null])", "trailing characters at line 1 column 57"},
      {R"({"id":"i","name":"n","description":"d","kind":"k","packages":null,"assets":[],"favorite":true})",
       "invalid type: null, expected a map at line 1 column 65"},
      {R"({"id":"i","name":"n","description":"d","kind":"k","packages":{},"assets":[1],"favorite":true})",
       "invalid type: integer `1`, expected a string at line 1 column 75"},
      {R"({"id":"i","name":"n","name":"m"})", "duplicate field `name` at line 1 column 27"},
      {R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
  };
  for (const auto& c : errors) EXPECT_EQ(read_error<Recipe>(c.input), c.message) << c.input;
}

TEST(CheckpointTest, WrittenFormsAndReadingRules) {
  // The first byte count is 2^64 - 1, the largest value the member can hold, and must come back
  // digit for digit; a double could not carry it. In the second case sha256 is given first and
  // still written last.
  const RoundTrip cases[] = {
      {R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","projectId":"p1","projectName":"Kitsune","path":"/vault/Kitsune-0f8f.zip",)"
       R"("createdAt":"2024-05-01T10:00:00.5+00:00","label":"Before update","bytes":18446744073709551615,"excludedPackages":true,)"
       R"("sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"})", ""},
      {R"({"sha256":null,"id":"c","projectId":"p","projectName":"n","path":"/v/c.zip","createdAt":"t","label":"",)"
       R"("bytes":5368709120,"excludedPackages":false,"future":1})",
       R"({"id":"c","projectId":"p","projectName":"n","path":"/v/c.zip","createdAt":"t","label":"","bytes":5368709120,)"
       R"("excludedPackages":false,"sha256":null})"},
      {R"({"id":"c","projectId":"p","projectName":"n","path":"/v/c.zip","createdAt":"t","label":"","bytes":0,"excludedPackages":false})",
       R"({"id":"c","projectId":"p","projectName":"n","path":"/v/c.zip","createdAt":"t","label":"","bytes":0,)"
       R"("excludedPackages":false,"sha256":null})"},
  };
  for (const auto& c : cases) expect_round_trip<Checkpoint>(c.input, c.out());
  // 5368709120 is 5 x 2^30 and does not fit in 32 bits, so a narrower type on the way in would
  // show up here.
  EXPECT_EQ(json::from_json<Checkpoint>(cases[1].input)->bytes, 5368709120ull);

  // Bytes may be neither absent nor negative nor fractional. -1 is an integer out of range and so
  // an invalid value, while 1.5 is an invalid type. The array form needs sha256 as its ninth
  // element, even if it is null. The doubled label is reported although other members are missing
  // too, because a duplicate is noticed as soon as its key is read.
  const ErrorCase errors[] = {
      {R"({"id":"c","projectId":"p","projectName":"n","path":"/v","createdAt":"t","label":"","excludedPackages":false})",
       "missing field `bytes` at line 1 column 108"},
      {R"(["c","p","n","/v","t","",1,false])", "invalid length 8, expected struct Checkpoint with 9 elements at line 1 column 33"},
      {R"({"label":"a","label":"b"})", "duplicate field `label` at line 1 column 20"},
      {R"({"id":"c","projectId":"p","projectName":"n","path":"/v","createdAt":"t","label":"","bytes":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 93"},
      {R"({"id":"c","projectId":"p","projectName":"n","path":"/v","createdAt":"t","label":"","bytes":1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 94"},
  };
  for (const auto& c : errors) EXPECT_EQ(read_error<Checkpoint>(c.input), c.message) << c.input;
}

TEST(IncomingTest, WrittenFormsAndReadingRules) {
  // Data may be any JSON value. Its numbers keep the form they came in, so 1.0 is not shortened to
  // 1, and its arrays keep their order while object keys are sorted. In the last case data is
  // null, which counts as given.
  const RoundTrip cases[] = {
      {R"({"id":"i1","receivedAt":"2024-05-01T10:00:00+00:00","kind":"error","label":"vcc://bad","data":"vcc://bad",)"
       R"("error":"This is not a complete repository link."})", ""},
      // `data` objects are written in key byte order; `error` absent is written as null.
      {R"({"id":"i1","receivedAt":"t","kind":"source","label":"l","data":{"url":"u","name":null,"headers":{"b":"1","A":"2"},"enabled":true,"n":[1,-2,1.5,1.0]}})",
       R"({"id":"i1","receivedAt":"t","kind":"source","label":"l","data":{"enabled":true,"headers":{"A":"2","b":"1"},"n":[1,-2,1.5,1.0],"name":null,"url":"u"},"error":null})"},
      {R"({"id":"i1","receivedAt":"t","kind":"anything","label":"","data":null,"error":null})", ""},
  };
  for (const auto& c : cases) expect_round_trip<Incoming>(c.input, c.out());

  // Equality of `data` ignores the order keys were given in, not the kind of number.
  auto a = json::from_json<Incoming>(R"({"id":"i","receivedAt":"t","kind":"k","label":"l","data":{"x":1,"y":[2]}})");
  // Uses the array form and swaps x and y, so equality has to hold across both the outer form and
  // the inner key order.
  auto b = json::from_json<Incoming>(R"(["i","t","k","l",{"y":[2],"x":1},null])");
  auto c = json::from_json<Incoming>(R"({"id":"i","receivedAt":"t","kind":"k","label":"l","data":{"x":1.0,"y":[2]}})");
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(*a == *b);
  // The two differ only in 1 against 1.0: an integer and a floating point number are unequal even
  // when their values match.
  EXPECT_FALSE(*a == *c);

  // Data is required although it may be null, so leaving it out is an error of its own. The error
  // member may be absent from an object, but the array form still wants it as the sixth element.
  const ErrorCase errors[] = {
      {R"(["i","t","k","l",{}])", "invalid length 5, expected struct Incoming with 6 elements at line 1 column 20"},
      {R"({"id":"i","receivedAt":"t","kind":"k","label":"l"})", "missing field `data` at line 1 column 50"},
      {R"({"id":"i","receivedAt":"t","kind":"k","label":"l","data":1,"error":5})",
       "invalid type: integer `5`, expected a string at line 1 column 68"},
      {R"({"id":"i","receivedAt":"t","kind":"k","label":"l","data":1,"data":2})", "duplicate field `data` at line 1 column 65"},
      {R"(true)", "invalid type: boolean `true`, expected struct Incoming at line 1 column 4"},
  };
  for (const auto& e : errors) EXPECT_EQ(read_error<Incoming>(e.input), e.message) << e.input;
}

TEST(RecordListsTest, ArrayRulesHoldInsideLists) {
  // Lists of records (as the library holds them) use the records' own readers.
  auto list = json::from_json<std::vector<Checkpoint>>(R"([["c","p","n","/v","t","",1,false,null],)"
                                                       R"({"id":"d","projectId":"p","projectName":"n","path":"/w","createdAt":"t","label":"x","bytes":2,"excludedPackages":true}])");
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].label, "x");
  // This is the 10-element array from the project tests inside a list. The outer bracket moves the
  // reported column from 45 to 46, so positions count from the start of the whole document and not
  // from the record.
  EXPECT_EQ(read_error<std::vector<ProjectRecord>>(R"([["a","/p","n",false,null,[],"","t",null,null]])"),
            "invalid length 10, expected struct ProjectRecord with 11 elements at line 1 column 46");
}

// A library with every list of strings filled in some way (empty, empty
// entries, escapes, null and empty argument lists) is written back byte for
// byte as the pretty layout of what was read.
TEST(LibraryDocumentTest, ListsOfStringsAreWrittenBackUnchanged) {
  // The members must stand in written order and none may be left out, because the result is
  // compared byte for byte. Empty strings inside the lists are there to show that neither reading
  // nor writing filters them.
  const std::string compact =
      R"({"schemaVersion":1,"revision":42,"preferences":{"libraryDisplay":{"view":"list","sort":"name","pinsFirst":false},)"
      R"("design":"Studio","theme":"dark","reduceMotion":false,"compact":true,"accentColor":"#12ab9f","cornerRadius":8,)"
      R"("language":"en","projectDirectory":"/home/ana/Unity","backupDirectory":"/home/ana/Backups",)"
      R"("defaultEditorArguments":["-force-vulkan","-logFile","-",""],"allowPrerelease":false,"backupCompression":"fast",)"
      R"("backupExcludePackages":false,"backupExcludeGit":true,"backupExcludeGenerated":true,)"
      R"("updates":{"channel":"stable","stableFeed":"","betaFeed":"","checkOnLaunch":false}},)"
      R"("onboarding":{"completedAt":"2024-05-01T10:00:00+00:00","draft":null},)"
      R"("projects":[)" +
      std::string(kProject) +
      R"(,{"id":"b","path":"/home/ana/World","name":"World","favorite":false,"collectionId":null,"tags":[],"note":"",)"
      R"("addedAt":"2024-05-01T10:00:00+00:00","lastOpenedAt":null,"editorId":null,"editorArguments":null},)"
      R"({"id":"c","path":"/home/ana/Empty","name":"Empty","favorite":false,"collectionId":null,"tags":["","\u0000","tab\tq\"\\"],)"
      R"("note":"","addedAt":"2024-05-01T10:00:00+00:00","lastOpenedAt":null,"editorId":null,"editorArguments":[]}],)"
      R"("collections":[{"id":"c1","name":"Commissions","color":"#AABBCC"}],"repositories":[],"defaultSourcesInitialized":true,)"
      R"("localPackages":["/home/ana/Packages/com.ana.tools","","/home/ana/Pakete/über"],"editors":[],)"
      R"("recipes":[{"id":"r1","name":"Avatar","description":"","kind":"avatar","unityRange":null,"parentId":null,)"
      R"("packages":{"com.vrchat.avatars":"^3.5.0"},"assets":["/home/ana/Assets/Shader.unitypackage",""],"favorite":true,)"
      R"("exactEditor":null,"sourceProject":null,"importedFrom":null}],"recipeFavorites":["builtin-avatar","builtin-world"],)"
      R"("checkpoints":[],"activity":[],"incoming":[]})";
  // Reading starts from the pretty layout, so the compact check below can't pass just by handing
  // the input text back.
  auto library = library_deserialize(quenlow::test::pretty_of(compact));
  ASSERT_TRUE(library) << library.error().message;
  EXPECT_EQ(library_serialize(*library), quenlow::test::pretty_of(compact));
  EXPECT_EQ(library_serialize_compact(*library), compact);
  EXPECT_EQ(library->projects[2].tags, (std::vector<std::string>{"", std::string(1, '\0'), "tab\tq\"\\"}));
  EXPECT_EQ(library->localPackages[2], "/home/ana/Pakete/über");
}

// Inbox data of every JSON kind, nested at the library's depth, is written
// back byte for byte, pretty, compact and streamed in small pieces.
TEST(LibraryDocumentTest, InboxDataOfEveryKindIsWrittenBackUnchanged) {
  // The list includes values that are easily changed on the way through: the largest unsigned
  // 64-bit integer, a negative zero, 100000.0, which must not turn into an exponent or an integer,
  // and an empty key. Object keys are already in byte order, with é last, since they would be
  // written in that order anyway.
  const char* const data[] = {
      "null", "true", "false", "0", "-7", "18446744073709551615", "1.5", "-0.0", "100000.0",
      R"("s\n\u0001é\"\\")", "[]", "{}", R"([[],[{}],[1,"a",null]])",
      R"({"":0,"a":{"b":[]},"c":[1,{"d":false}],"e\"":"","é":{}})",
  };
  // Just the version, the revision and the inbox are given. The members left out don't stop the
  // library from being read.
  std::string compact = R"({"schemaVersion":1,"revision":3,"incoming":[)";
  for (std::size_t i = 0; i < std::size(data); ++i) {
    if (i) compact += ',';
    // The index becomes the id, so the entries are i0, i1 and so on, in the same order as the data
    // array; the comparison below relies on that.
    compact += R"({"id":"i)" + std::to_string(i) + R"(","receivedAt":"t","kind":"source","label":"l","data":)" +
               data[i] + R"(,"error":null})";
  }
  compact += "]}";
  auto library = library_deserialize(quenlow::test::pretty_of(compact));
  ASSERT_TRUE(library) << library.error().message;
  std::string pretty = library_serialize(*library);
  // Reads the written text again, so the comparison covers a full trip out and back and not just
  // the first read.
  auto written = library_deserialize(pretty);
  ASSERT_TRUE(written);
  // The text of each value is compared in compact form, although it was stored in the pretty
  // layout at the depth of an inbox entry.
  for (std::size_t i = 0; i < std::size(data); ++i) EXPECT_EQ(written->incoming[i].data.text(), data[i]);
  // The whole document as the pretty layout of its compact form.
  std::string full_compact = library_serialize_compact(*library);
  EXPECT_EQ(pretty, quenlow::test::pretty_of(full_compact));
  // The full text also has the members that the input left out, so it can't equal the input. The
  // part from "incoming" to the final brace must occur in it unchanged, which also shows that the
  // inbox is written last.
  EXPECT_NE(full_compact.find(compact.substr(compact.find("\"incoming\""))), std::string::npos);
  std::string streamed;
  // Pieces this small can end in the middle of a string, a number or an escape. Joined in the
  // order they arrive, they must give exactly the text that was written in one go.
  library_serialize_stream(*library, [&](std::string_view piece) { streamed += piece; }, 7);
  EXPECT_EQ(streamed, pretty);
}
