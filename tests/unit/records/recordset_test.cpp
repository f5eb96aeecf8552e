/*
 * Exercises a Recordset from building its columns to deleting its records, mostly on sets made by
 * NewSet(). Records go in through Add(), AddNew() with Update(), whole-record calls or batches,
 * and the results are read back as text, chiefly with Walk(), which lists one column over the
 * current view. Much of it rests on one rule: a view is a snapshot that edits neither reorder nor
 * shrink, and it is worked out afresh when the filter or sort is set. Misuse is checked through
 * ErrorOf(), which gives the error code a call fails with.
 */
#include "records/recordset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "support/recordset_helpers.h"

namespace tarnova {
namespace {

using testing::Add;
using testing::Cell;
using testing::ErrorOf;
using testing::FilterCase;
using testing::NewSet;
using testing::RecordsetFilter;
using testing::RecordsetSort;
using testing::Show;
using testing::Walk;

TEST(RecordsetBuild, ColumnsKeepAppendOrderAndMatchInAnyCase) {
  auto rs = NewSet();
  ASSERT_EQ(rs->ColumnCount(), 3);
  EXPECT_EQ(rs->ColumnName(1), "STATUS");
  EXPECT_EQ(rs->ColumnType(1), kAdChar);
  EXPECT_EQ(rs->ColumnDefinedSize(1), 6);
  EXPECT_EQ(rs->ColumnType(2), kAdVarChar);
  EXPECT_EQ(rs->ColumnDefinedSize(2), 200);
  for (std::string_view name : {"STATUS", "Status", "status", "sTaTuS"}) {
    EXPECT_EQ(rs->ColumnIndex(name), 1) << name;
  }
  // STATUS2 begins with the name of a real column, so a lookup that compared only a prefix would
  // accept it. Index 3 is one past the last of three zero-based columns.
  EXPECT_EQ(ErrorOf([&] { rs->ColumnIndex("STATUS2"); }), kInvalidProcedureCall);
  EXPECT_EQ(ErrorOf([&] { rs->ColumnName(3); }), kInvalidProcedureCall);

  Add(*rs, {"1", "0x0004", "k"});
  // The write uses one spelling of the name and the read below another, so both have to resolve to
  // column 1.
  rs->SetCollect("Status", "0x0000");
  rs->Update();
  EXPECT_EQ(Show(rs->Value("status")), "0x0000");
  EXPECT_EQ(Show(rs->Value("KEY")), "k");
}

TEST(RecordsetBuild, OpenedEmpty) {
  auto rs = NewSet();
  EXPECT_EQ(rs->RecordCount(), 0);
  EXPECT_TRUE(rs->Eof());
  // MoveFirst() on an empty set is no error and leaves it at the end, whereas MoveNext() from the
  // end is refused, as the wrong-use cases show.
  rs->MoveFirst();
  EXPECT_TRUE(rs->Eof());
  EXPECT_EQ(rs->Filter(), "");
  EXPECT_EQ(rs->Sort(), "");
}

// One misuse and the label printed when it does not fail as expected.
struct WrongUse {
  const char* what;
  std::function<void(Recordset&)> call;
};

TEST(RecordsetBuild, WrongUseFailsWith5) {
  // Cases run on a set that has one column, Key, and was not opened. Column 0 exists and
  // AddRecord() gets exactly one cell, so in those cases the only thing wrong is that Open() has
  // not been called.
  const WrongUse kBeforeOpen[] = {
      {"duplicate name in another case", [](Recordset& rs) { rs.AppendField("key", 200, 9, 4); }},
      {"empty name", [](Recordset& rs) { rs.AppendField("", 200, 9, 4); }},
      {"not a text column", [](Recordset& rs) { rs.AppendField("N", 3, 4, 4); }},
      {"static cursor", [](Recordset& rs) { rs.SetCursorType(3); }},
      {"read-only lock", [](Recordset& rs) { rs.SetLockType(1); }},
      {"AddNew before Open", [](Recordset& rs) { rs.AddNew(); }},
      {"filter before Open", [](Recordset& rs) { rs.SetFilter(""); }},
      {"sort before Open", [](Recordset& rs) { rs.SetSort(""); }},
      {"count before Open", [](Recordset& rs) { rs.RecordCount(); }},
      {"move before Open", [](Recordset& rs) { rs.MoveFirst(); }},
      {"Eof before Open", [](Recordset& rs) { rs.Eof(); }},
      {"Value before Open", [](Recordset& rs) { rs.Value(0); }},
      {"AddRecord before Open", [](Recordset& rs) { rs.AddRecord(std::vector<Cell>(1)); }},
  };
  for (const WrongUse& c : kBeforeOpen) {
    // Each case gets its own set, so nothing a call changes can carry over into the next case.
    Recordset rs;
    rs.AppendField("Key", kAdVarChar, 200, kAdFldUpdatable);
    EXPECT_EQ(ErrorOf([&] { c.call(rs); }), kInvalidProcedureCall) << c.what;
  }

  // Cases run on an open three-column set positioned past its only record. Valid columns are 0 to
  // 2, so -1 and 3 lie just outside, and cell counts of 2 and 4 lie on either side of the right
  // one.
  const WrongUse kAfterOpen[] = {
      {"append", [](Recordset& rs) { rs.AppendField("More", 200, 9, 4); }},
      {"cursor type", [](Recordset& rs) { rs.SetCursorType(kAdOpenKeyset); }},
      {"lock type", [](Recordset& rs) { rs.SetLockType(kAdLockOptimistic); }},
      {"open again", [](Recordset& rs) { rs.Open(); }},
      {"Update without an edit", [](Recordset& rs) { rs.Update(); }},
      {"MoveNext at the end", [](Recordset& rs) { rs.MoveNext(); }},
      {"Value at the end", [](Recordset& rs) { rs.Value(0); }},
      {"edit at the end", [](Recordset& rs) { rs.SetCollect("Key", "x"); }},
      {"Delete at the end", [](Recordset& rs) { rs.Delete(); }},
      {"column below range", [](Recordset& rs) { rs.SetValue(-1, "x"); }},
      {"column above range", [](Recordset& rs) { rs.SetNull(3); }},
      {"AddRecord with a value short", [](Recordset& rs) { rs.AddRecord(std::vector<Cell>(2)); }},
      {"AddRecord with a value over", [](Recordset& rs) { rs.AddRecord(std::vector<Cell>(4)); }},
      {"Delete of a record being added",
       [](Recordset& rs) {
         // The case starts its own record because the loop below leaves no edit in progress. A
         // record that is still being added cannot be deleted.
         rs.AddNew();
         rs.Delete();
       }},
  };
  for (const WrongUse& c : kAfterOpen) {
    auto rs = NewSet();
    Add(*rs, {"1", "0x0000", "k"});
    // Leaving the last record is allowed and sets Eof(); it is the next MoveNext(), made by the
    // case itself, that must fail.
    rs->MoveNext();  // to the end
    EXPECT_EQ(ErrorOf([&] { c.call(*rs); }), kInvalidProcedureCall) << c.what;
  }
}

TEST(RecordsetValues, AddRecordStoresWhatAddNewSetValueAndUpdateStore) {
  const std::string long_key(70'000, 'k');  // past what 16-bit offsets can address
  // The second record puts a Null beside an empty text. Walk() shows a Null as "null", so a path
  // that mixed the two up would give a different column.
  const std::vector<Cell> kRecords[] = {
      {"1", "0x0000", "Short"},
      {"2", std::nullopt, ""},
      {std::nullopt, std::nullopt, std::nullopt},
      {"4", "0x0002x", long_key},
  };
  auto by_columns = NewSet();
  auto whole = NewSet();
  for (const std::vector<Cell>& cells : kRecords) {
    by_columns->AddNew();
    for (size_t c = 0; c < cells.size(); ++c) {
      // Null cells are skipped, not set, so this also checks that a column left alone after
      // AddNew() is stored as Null, just as AddRecord() stores std::nullopt.
      if (cells[c]) by_columns->SetValue(static_cast<int>(c), *cells[c]);
    }
    by_columns->Update();
    whole->AddRecord(cells);
    EXPECT_EQ(Show(whole->Value(0)), Show(cells[0]));  // the new record is current
  }
  for (int c = 0; c < 3; ++c) {
    const std::string column = whole->ColumnName(c);
    EXPECT_EQ(Walk(*whole, column), Walk(*by_columns, column)) << column;
  }
  EXPECT_EQ(whole->RecordCount(), 4);
}

TEST(RecordsetValues, AddRecordJoinsTheViewAfterStoringAnEditInProgress) {
  auto rs = NewSet();
  Add(*rs, {"1", "0x0002", "a"});
  Add(*rs, {"2", "0x0000", "b"});
  // The view now holds record 1 alone. The record added later has status 0x0000 and does not
  // match, yet it joins this view, so the count goes from 1 to 2.
  rs->SetFilter("STATUS = '0x0002'");
  rs->SetCollect("Key", "edited");
  // Two cells for three columns: the count has to be checked before the edit is stored, or the
  // refused call would have ended the edit.
  const std::vector<Cell> refused(2);
  EXPECT_EQ(ErrorOf([&] { rs->AddRecord(refused); }), kInvalidProcedureCall);
  EXPECT_EQ(rs->RecordCount(), 1);  // nothing added, the edit still in progress
  EXPECT_EQ(Show(rs->Value("Key")), "edited");
  rs->AddRecord(std::vector<Cell>{"3", "0x0000", "c"});
  EXPECT_EQ(rs->RecordCount(), 2);
  EXPECT_EQ(Walk(*rs, "Key"), "edited c");
  // Setting the filter takes a new view of the whole set, which brings back record 2, left out
  // since the first filter.
  rs->SetFilter("");
  EXPECT_EQ(Walk(*rs), "1 2 3");
}

// Writes `cells` as AddRecordInPlace() asks, back to back.
auto WriterOf(std::vector<Cell> cells) {
  // Each end is the offset just past its value, counted from the start of the text. A Null writes
  // no bytes and leaves its slot untouched, so the slots must already mean Null when the writer is
  // called. For {"2", Null, "bc"} the ends are 1, untouched and 3. An empty text differs from a
  // Null in that its slot is written, repeating the end before it.
  return [cells = std::move(cells)](char* text, uint32_t* ends) {
    uint32_t end = 0;
    for (size_t c = 0; c < cells.size(); ++c) {
      if (!cells[c]) continue;
      std::copy(cells[c]->begin(), cells[c]->end(), text + end);
      end += static_cast<uint32_t>(cells[c]->size());
      ends[c] = end;
    }
  };
}

// Values written in place, into the set or into a batch added after, read back as AddRecord()
// stores them, at either offset width, also where the room asked for a wide head and the
// values fit a narrow one, and where a batch outgrows the room it was made with.
TEST(RecordsetValues, AddRecordInPlaceStoresWhatAddRecordStores) {
  // The fourth record holds exactly 65,535 bytes of text and still fits 16-bit ends. The fifth
  // adds the one byte of "x", so its ends reach 65,536 and need the wider form.
  const std::string most(65'535, 'm');  // the most that 16-bit end offsets address
  const std::vector<Cell> kRecords[] = {
      {"1", "0x0000", "Short"},
      {"", std::nullopt, "k"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"", std::string_view(most), std::nullopt},
      {"x", std::string_view(most), ""},
  };
  // With no slack the room is exactly the length of the text. With 70,000 bytes of slack each
  // record asks for more than 16-bit ends can address, even where its values are a few bytes long.
  for (const size_t slack : {size_t{0}, size_t{70'000}}) {
    auto whole = NewSet();
    auto in_place = NewSet();
    auto batched = NewSet();
    for (const auto& set : {whole.get(), in_place.get(), batched.get()}) {
      // Each set starts with a record, so the batch is joined to existing contents and not to an
      // empty set.
      Add(*set, {"0", "0x0000", "zero"});
    }
    // Sixteen bytes are soon too few: the first record alone has 12 bytes of text and the fourth
    // 65,535, so the batch has to grow while it holds earlier records.
    Recordset::Batch batch = batched->NewBatch(16);
    for (const std::vector<Cell>& cells : kRecords) {
      whole->AddRecord(cells);
      size_t room = slack;
      // A Null counts as no bytes, the same as an empty text; only the ends tell them apart.
      for (const Cell& cell : cells) room += cell.value_or("").size();
      in_place->AddRecordInPlace(room, WriterOf(cells));
      EXPECT_EQ(Show(in_place->Value(2)), Show(cells[2]));  // the new record is current
      batch.AddRecordInPlace(room, WriterOf(cells));
    }
    EXPECT_EQ(batched->RecordCount(), 1);  // a batch is in the set only once added
    batched->AddBatch(std::move(batch));
    EXPECT_EQ(Show(batched->Value(0)), "x");  // the last record added is current
    for (int c = 0; c < 3; ++c) {
      const std::string column = whole->ColumnName(c);
      EXPECT_EQ(Walk(*in_place, column), Walk(*whole, column)) << column << ", slack " << slack;
      EXPECT_EQ(Walk(*batched, column), Walk(*whole, column)) << column << ", slack " << slack;
    }
  }
}

TEST(RecordsetValues, AddRecordInPlaceRefusesEndsOutOfOrderOrBeyondTheRoom) {
  const struct {
    const char* what;
    // Ends for a room of 4 bytes. In the second case 2 has to be compared with the 3 before the
    // Null, so a check of neighbouring slots alone would miss it. In the third the ends do rise,
    // but 5 passes the room.
    uint32_t ends[3];
  } kCases[] = {
      {"out of order", {2, 1, Recordset::kNull}},
      {"out of order across a Null", {3, Recordset::kNull, 2}},
      {"beyond the room", {1, 2, 5}},
  };
  for (const auto& c : kCases) {
    // The four bytes of text fit the room, so the ends are the only reason for a refusal.
    const auto write = [&](char* text, uint32_t* ends) {
      std::copy_n("abcd", 4, text);
      std::copy_n(c.ends, 3, ends);
    };
    auto rs = NewSet();
    Add(*rs, {"1", "0x0002", "a"});
    rs->SetCollect("Key", "edited");
    // AddRecord() with a wrong number of cells leaves the edit in progress, but here the ends are
    // known only once the writer has run, and the edit has been stored by then.
    EXPECT_EQ(ErrorOf([&] { rs->AddRecordInPlace(4, write); }), kInvalidProcedureCall) << c.what;
    EXPECT_EQ(rs->RecordCount(), 1) << c.what;  // nothing added; the edit was stored first
    EXPECT_EQ(Walk(*rs, "Key"), "edited") << c.what;
    // In a batch, likewise: the batch keeps the records before it.
    Recordset::Batch batch = rs->NewBatch(64);
    batch.AddRecordInPlace(3, WriterOf({"2", "s", "b"}));
    // The refused record must leave no trace in the batch: after AddBatch() the set gains "b" and
    // nothing else.
    EXPECT_EQ(ErrorOf([&] { batch.AddRecordInPlace(4, write); }), kInvalidProcedureCall) << c.what;
    rs->AddBatch(std::move(batch));
    EXPECT_EQ(Walk(*rs, "Key"), "edited b") << c.what;
  }
}

TEST(RecordsetValues, ABatchIsAddedOnlyToTheSetThatMadeIt) {
  auto maker = NewSet();
  auto other = NewSet();
  Recordset::Batch batch = maker->NewBatch(64);
  batch.AddRecordInPlace(3, WriterOf({"1", "s", "k"}));
  // Both sets come from NewSet(), so it is not a difference in columns that has the batch refused;
  // it belongs to the set that made it.
  EXPECT_EQ(ErrorOf([&] { other->AddBatch(std::move(batch)); }), kInvalidProcedureCall);
  EXPECT_EQ(other->RecordCount(), 0);
}

// An origin is the caller's: the set keeps it with its record, beside records without one and
// across batches, and drops it once an edit changes any column but the one named.
TEST(RecordsetOrigins, ARecordKeepsItsOriginWhileOnlyTheNamedColumnChanges) {
  auto rs = NewSet();
  // The column is named in lower case here and edited as "Status" below, so the name is matched
  // without regard to case.
  rs->KeepOriginsThrough("status");
  // Shows each record of the current view as offset+length, or "-" where it has no origin. It
  // moves through the set, so it stores an edit in progress and leaves the set at the end.
  const auto origins = [&rs] {
    std::string shown;
    for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext()) {
      const std::optional<Recordset::Origin> o = rs->CurrentOrigin();
      shown += o ? std::to_string(o->offset) + "+" + std::to_string(o->length) + " " : "- ";
    }
    return shown;
  };
  Add(*rs, {"1", "0x0004", "a"});
  EXPECT_FALSE(rs->HasOrigins());
  // The second base, 2^40 or 1099511627776, does not fit in 32 bits, so a narrowed offset would
  // show in the text below.
  for (const uint64_t base : {uint64_t{10}, uint64_t{1} << 40}) {
    Recordset::Batch batch = rs->NewBatch(16);
    batch.AddRecordInPlace(3, WriterOf({"2", "s", "b"}));
    batch.AddRecordInPlace(3, WriterOf({"3", "s", "c"}));
    // The origin goes to the record added last, here "3"; the records before and after it in the
    // batch stay without one.
    batch.SetOrigin({base, 7});
    batch.AddRecordInPlace(3, WriterOf({"4", "s", "d"}));
    rs->AddBatch(std::move(batch));
  }
  Add(*rs, {"5", "0x0004", "e"});
  EXPECT_TRUE(rs->HasOrigins());
  EXPECT_EQ(origins(), "- - 10+7 - - 1099511627776+7 - - ");

  // Both batches hold a record 3, so this view has two records, and the first, with origin 10+7,
  // is the one edited.
  rs->SetFilter("REC_ID = '3'");
  rs->MoveFirst();
  rs->SetCollect("Status", "0x0000");
  rs->Update();
  rs->SetFilter("REC_ID = '3'");
  rs->MoveFirst();
  rs->SetCollect("Key", "c");  // the same value: nothing changes
  rs->Update();
  rs->SetFilter("");
  EXPECT_EQ(origins(), "- - 10+7 - - 1099511627776+7 - - ");
  rs->SetFilter("Key = 'c'");
  // Setting the filter made the first match current, so one step reaches the record from the
  // second batch. Only that one loses its origin; 10+7 stays.
  rs->MoveNext();
  rs->SetCollect("Key", "changed");
  EXPECT_EQ(rs->CurrentOrigin(), std::nullopt);  // while being edited
  rs->Update();
  rs->SetFilter("");
  EXPECT_EQ(origins(), "- - 10+7 - - - - - ");
}

// A record copied from the current one: the values are views into the set's own storage while
// it grows, also for records short enough to live inside their string object.
TEST(RecordsetValues, AddRecordCopiesValuesThatLieInTheSet) {
  auto rs = NewSet();
  Add(*rs, {"1", "s", std::nullopt});
  for (int i = 0; i < 100; ++i) {
    // This copies the views, not their text. AddRecord() must therefore have taken the text before
    // it lets go of the storage it grows out of. Each pass reads the copy made by the pass before,
    // since a new record becomes current.
    const std::vector<Cell> copy = {rs->Value(0), rs->Value(1), rs->Value(2)};
    rs->AddRecord(copy);
  }
  const auto times_101 = [](const std::string& word) {
    std::string all = word;
    for (int i = 0; i < 100; ++i) all += " " + word;
    return all;
  };
  EXPECT_EQ(Walk(*rs, "REC_ID"), times_101("1"));
  EXPECT_EQ(Walk(*rs, "STATUS"), times_101("s"));
  EXPECT_EQ(Walk(*rs, "Key"), times_101("null"));
}

TEST(RecordsetValues, MovingOrAddingStoresAnEditInProgress) {
  auto rs = NewSet();
  rs->AddNew();
  rs->SetValue("REC_ID", "1");
  rs->AddNew();  // stores record 1
  rs->SetValue("REC_ID", "2");
  rs->MoveFirst();  // stores record 2
  EXPECT_EQ(rs->RecordCount(), 2);
  rs->SetCollect("Key", "edited");
  rs->MoveNext();
  // Record 2 was stored with only REC_ID set, so its Key is Null and shows as "null".
  EXPECT_EQ(Walk(*rs, "Key"), "edited null");
}

TEST_F(RecordsetFilter, NewRecordJoinsTheCurrentViewAtItsEnd) {
  // Records 2 and 7 match. Record 8 does not, but stays at the end of the view, making three,
  // until the same filter is set again below.
  rs_->SetFilter("STATUS = '0x0002'");
  Add(*rs_, {"8", "0x0000", "new"});
  EXPECT_EQ(Show(rs_->Value("REC_ID")), "8");
  EXPECT_EQ(rs_->RecordCount(), 3);
  EXPECT_EQ(Walk(*rs_), "2 7 8");
  rs_->SetFilter("STATUS = '0x0002'");
  EXPECT_EQ(Walk(*rs_), "2 7");
}

// STATUS is short and fixed-length: the filter reads it from beside the records, unless the
// value is longer than such a column holds and must be read from its record.
TEST(RecordsetFilterShortColumn, ValuesOfAnyLengthCompareAsStored) {
  auto rs = NewSet();
  const Cell kStatus[] = {"0x0002",   "",          std::nullopt,
                          "12345678", "123456789", "0x0002 and a good deal more"};
  int id = 0;
  for (const Cell& status : kStatus) Add(*rs, {std::to_string(++id), status, "k"});
  const FilterCase kCases[] = {
      {"STATUS = '0x0002'", "1"},
      {"STATUS = ''", "2 3"},
      {"STATUS = '12345678'", "4"},
      {"STATUS = '123456789'", "5"},
      {"STATUS = '1234567'", ""},
      {"STATUS = '0x0002 and a good deal more'", "6"},
      {"STATUS <> '0x0002' AND STATUS <> ''", "4 5 6"},
      {"STATUS = '0x0002' OR Key = 'x'", "1"},
  };
  const auto check = [&](const char* when) {
    for (const FilterCase& c : kCases) {
      rs->SetFilter(c.criteria);
      EXPECT_EQ(Walk(*rs), c.ids) << when << ": " << c.criteria;
    }
  };
  check("as added");

  // Each record's status edited to the next one's, round the table, and back.
  const auto rotate = [&](int by) {
    rs->SetFilter("");
    std::vector<std::string> now;
    // All the values are read before the first one is written; otherwise the last record would
    // take the first one's new status in place of its old one.
    for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext()) now.push_back(Show(rs->Value("STATUS")));
    int i = 0;
    for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext(), ++i) {
      const std::string& next = now[static_cast<size_t>((i + by) % 6)];
      // Show() turns a Null into the word "null", which none of the statuses has as its text, so
      // it can be turned back here.
      if (next == "null") {
        rs->SetNull(1);
      } else {
        rs->SetCollect("STATUS", next);
      }
      rs->Update();
    }
  };
  rotate(1);
  // After a turn by one, record 4 holds what record 5 had and record 6 wraps round to what record
  // 1 had, (5 + 1) % 6 = 0.
  rs->SetFilter("STATUS = '123456789'");
  EXPECT_EQ(Walk(*rs), "4");
  rs->SetFilter("STATUS = '0x0002'");
  EXPECT_EQ(Walk(*rs), "6");
  // One step and five more make six, a full round, so the first table of results has to hold
  // again.
  rotate(5);
  check("edited and edited back");
}

TEST_F(RecordsetSort, StableFoldedNullFirst) {
  // Descending is not the ascending list read backwards: 3 and 8 have equal keys, as do 2 and 4,
  // and 1 and 5, and each pair stays in load order both ways.
  const struct {
    const char* sort;
    const char* ids;
  } kCases[] = {
      // Nulls first, then the empty text; letters folded to lower case, so "_" comes before
      // them; equal keys keep load order.
      {"Key ASC", "3 8 7 6 2 4 1 5"},
      {"Key", "3 8 7 6 2 4 1 5"},
      {"key asc", "3 8 7 6 2 4 1 5"},
      {"Key DESC", "1 5 2 4 6 7 3 8"},
      {"STATUS ASC, Key DESC", "5 2 6 8 1 4 7 3"},
      {"", "1 2 3 4 5 6 7 8"},
  };
  for (const auto& c : kCases) {
    rs_->SetSort(c.sort);
    // Sort() gives back the text as it was set, with its case and without an added ASC.
    EXPECT_EQ(rs_->Sort(), c.sort);
    EXPECT_EQ(Walk(*rs_), c.ids) << c.sort;
    EXPECT_EQ(rs_->RecordCount(), 8);
  }
}

TEST_F(RecordsetSort, FilterAndSortCombineInEitherOrder) {
  rs_->SetSort("Key ASC");
  rs_->SetFilter("STATUS = 's0'");
  EXPECT_EQ(Walk(*rs_), "8 6 2 5");
  rs_->SetFilter("");
  EXPECT_EQ(Walk(*rs_), "3 8 7 6 2 4 1 5");  // the sort stays in force

  auto other = NewSet();
  // The copy is loaded in sorted order, which does not affect the result: the keys of the four s0
  // records all differ, so load order never has to decide.
  for (rs_->MoveFirst(); !rs_->Eof(); rs_->MoveNext()) {
    Add(*other, {rs_->Value(0), rs_->Value(1), rs_->Value(2)});
  }
  other->SetFilter("STATUS = 's0'");
  other->SetSort("Key ASC");
  EXPECT_EQ(Walk(*other), "8 6 2 5");
}

TEST_F(RecordsetSort, OrderFollowsEditsAddsAndDeletesAcrossFilterChanges) {
  rs_->SetSort("Key ASC");
  struct Step {
    const char* what;
    std::function<void(Recordset&)> change;
    const char* filter;
    const char* ids;
  };
  // Returns a change that narrows the filter to one record and edits it. That filter stays in
  // force, so the loop below sets the step's own filter before it reads the view.
  const auto edit = [](const char* id, const char* column, const char* value) {
    return [=](Recordset& rs) {
      rs.SetFilter(std::string("REC_ID = '") + id + "'");
      rs.SetCollect(column, value);
      rs.Update();
    };
  };
  // The steps build on one another. Key "0" puts record 5 after the empty key of 7 and before the
  // "_x" of 6; "aa" puts record 9 between 4 and 1. The last step leaves out 1 because an earlier
  // one moved it to s0.
  const Step kSteps[] = {
      {"filter only", [](Recordset&) {}, "STATUS = 's1'", "3 7 4 1"},
      {"back to no filter", [](Recordset&) {}, "", "3 8 7 6 2 4 1 5"},
      {"a key edited", edit("5", "Key", "0"), "", "3 8 7 5 6 2 4 1"},
      {"another column edited", edit("1", "STATUS", "s0"), "STATUS = 's0'", "8 5 6 2 1"},
      {"a key edited to the same text", edit("6", "Key", "_x"), "", "3 8 7 5 6 2 4 1"},
      {"a record added",
       [](Recordset& rs) {
         Add(rs, {"9", "s1", "aa"});
       },
       "", "3 8 7 5 6 2 4 9 1"},
      {"a record deleted",
       [](Recordset& rs) {
         rs.SetFilter("REC_ID = '2'");
         rs.MoveFirst();
         rs.Delete();
       },
       "STATUS <> 's0'", "3 7 4 9"},
  };
  for (const Step& step : kSteps) {
    step.change(*rs_);
    rs_->SetFilter(step.filter);
    EXPECT_EQ(Walk(*rs_), step.ids) << step.what;
  }
}

// Keys that agree in their first bytes, letters folded, need the whole key to be told apart.
TEST(RecordsetLongKeys, KeysSharingALongPrefixSortByTheirWholeText) {
  auto rs = NewSet();
  const std::string_view kKeys[] = {
      "abcdefghijklmnopq",
      "ABCDEFGHIJKLMNOP",
      "abcdefghijklmnopA",
      "abcdefghijklmnop",
      "abcdefghijklmno",
      std::string_view("abcdefghijklmno\0", 16),  // a zero byte is not the end of the key
      "abcdefghijklmnopQ",
      "abcdefgh\xe9",  // bytes above 127 come after the letters
      "abcdefgh",
  };
  int id = 0;
  for (std::string_view key : kKeys) Add(*rs, {std::to_string(++id), "0x0000", key});
  rs->SetSort("Key ASC");
  // Records 2 and 4 are equal once folded, as are 1 and 7, so load order decides. Record 6 is
  // record 5 plus a zero byte, and so comes after it but before the keys that have "p" there.
  EXPECT_EQ(Walk(*rs), "9 5 6 2 4 3 1 7 8");
  rs->SetSort("Key DESC");
  EXPECT_EQ(Walk(*rs), "8 1 7 3 2 4 6 5 9");
}

// Many keys from a few characters, so that long runs of them share a prefix, sorted against a
// plain stable sort of the same keys.
TEST(RecordsetLongKeys, AgreesWithAStableSortOfTheWholeKeys) {
  const auto folded = [](std::string text) {
    for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
  };
  std::vector<std::optional<std::string>> keys;
  uint32_t seed = 7;
  // The seed is fixed, so each run sorts the same keys. The unsigned product wraps by rule, and
  // the shift drops the low bits, which repeat after short cycles in such a generator.
  const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int i = 0; i < 600; ++i) {
    if (next() % 17 == 0) {
      keys.emplace_back();
      continue;
    }
    // Keys are 12 to 21 characters from four that fold to two, so ties and long common prefixes
    // are frequent. One character is then replaced, at times by a byte that sorts below or above
    // the letters.
    std::string key(12 + next() % 10, 'k');
    for (char& c : key) c = "aAbB"[next() % 4];
    key[next() % key.size()] = "aA\x01\xff"[next() % 4];
    keys.emplace_back(std::move(key));
  }
  auto rs = NewSet();
  for (size_t i = 0; i < keys.size(); ++i) {
    Add(*rs, {std::to_string(i), "0x0000", keys[i] ? Cell(*keys[i]) : std::nullopt});
  }
  for (const bool descending : {false, true}) {
    std::vector<size_t> expected(keys.size());
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = i;
    std::stable_sort(expected.begin(), expected.end(), [&](size_t a, size_t b) {
      const auto before = [&](size_t x, size_t y) {
        // A Null comes before a key that is present; two Nulls give false both ways and so count
        // as equal, as a strict ordering requires.
        if (!keys[x] || !keys[y]) return !keys[x] && keys[y];
        const std::string fx = folded(*keys[x]), fy = folded(*keys[y]);
        return std::lexicographical_compare(
            fx.begin(), fx.end(), fy.begin(), fy.end(), [](char p, char q) {
              // Plain char may be signed, which would put the byte 0xff before the letters instead
              // of after them.
              return static_cast<unsigned char>(p) < static_cast<unsigned char>(q);
            });
      };
      // Swapping the arguments reverses the order of different keys but keeps equal ones in load
      // order. Reversing the sorted result would turn the ties round too.
      return descending ? before(b, a) : before(a, b);
    });
    std::string ids;
    for (size_t i : expected) ids += (ids.empty() ? "" : " ") + std::to_string(i);
    rs->SetSort(descending ? "Key DESC" : "Key ASC");
    EXPECT_EQ(Walk(*rs), ids) << (descending ? "DESC" : "ASC");
  }
}

// Statuses as the bookkeeping meets them: marks first, last, side by side and apart.
std::unique_ptr<Recordset> MarkedSet() {
  auto rs = NewSet();
  const char* kStatus[] = {"0x0002", "0x0000", "0x0002", "0x0002", "0x0000",
                           "0x0004", "0x0001", "0x0002", "0x0008", "0x0002"};
  // Keys fall from j to a as the ids rise, so Key ASC is exactly the load order reversed and Key
  // DESC is the load order.
  const char* kKeys[] = {"j", "i", "h", "g", "f", "e", "d", "c", "b", "a"};
  for (int i = 0; i < 10; ++i) Add(*rs, {std::to_string(i + 1), kStatus[i], kKeys[i]});
  return rs;
}

TEST(RecordsetSnapshot, EditsDuringAWalkNeitherSkipNorRepeat) {
  // The walk also changes the sort key, which would move the record to the front (ASC) or the
  // back (DESC) of a view built afresh.
  const struct {
    const char* sort;
    const char* ids;
  } kCases[] = {
      {"", "1 3 4 6 7 8 9 10"},
      {"Key ASC", "10 9 8 7 6 4 3 1"},
      {"Key DESC", "1 3 4 6 7 8 9 10"},
  };
  for (const auto& c : kCases) {
    auto rs = MarkedSet();
    rs->SetSort(c.sort);
    rs->SetFilter("STATUS <> '0x0000'");
    // Ten records less 2 and 5, which have status 0x0000.
    const int32_t n = rs->RecordCount();
    std::string visited;
    for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext()) {
      visited += (visited.empty() ? "" : " ") + Show(rs->Value("REC_ID"));
      // After this edit the record matches the filter no longer and its key has a new place in the
      // sort, but the view keeps its position, so MoveNext() goes on to the record that was next
      // from the start.
      rs->SetCollect("Status", "0x0000");
      rs->SetCollect("Key", "0");
      rs->Update();
    }
    EXPECT_EQ(visited, c.ids) << c.sort;
    EXPECT_EQ(n, 8);
    EXPECT_EQ(rs->RecordCount(), n);  // the view is the snapshot
    rs->SetFilter("STATUS <> '0x0000'");
    EXPECT_EQ(rs->RecordCount(), 0);
    rs->SetFilter("");
    EXPECT_EQ(Walk(*rs, "STATUS"),
              "0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 "
              "0x0000 0x0000");
  }
}

TEST(RecordsetDelete, DeleteAndMoveNextOverAFilteredView) {
  for (const char* sort : {"", "Key ASC"}) {
    auto rs = MarkedSet();
    rs->SetSort(sort);
    rs->SetFilter("STATUS = '0x0002'");
    int32_t count = rs->RecordCount();
    ASSERT_EQ(count, 5);
    std::string visited;
    for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext()) {
      visited += (visited.empty() ? "" : " ") + Show(rs->Value("REC_ID"));
      rs->Delete();
      // The count falls at once while the position stays, so the MoveNext() of the loop reaches
      // the following record without skipping one.
      EXPECT_EQ(rs->RecordCount(), --count);
      EXPECT_FALSE(rs->Eof());  // still on the deleted position
      EXPECT_EQ(ErrorOf([&] { rs->Value("REC_ID"); }), kInvalidProcedureCall);
      EXPECT_EQ(ErrorOf([&] { rs->SetCollect("Status", "0x0000"); }), kInvalidProcedureCall);
      EXPECT_EQ(ErrorOf([&] { rs->Delete(); }), kInvalidProcedureCall);
    }
    EXPECT_EQ(visited, *sort ? "10 8 4 3 1" : "1 3 4 8 10");
    // The view has only deleted positions left, and a walk passes over them all.
    EXPECT_EQ(Walk(*rs), "");

    rs->SetFilter("");
    EXPECT_EQ(rs->RecordCount(), 5);
    EXPECT_EQ(Walk(*rs), *sort ? "9 7 6 5 2" : "2 5 6 7 9");
    rs->SetFilter("STATUS = '0x0002'");
    EXPECT_EQ(rs->RecordCount(), 0);
    rs->SetFilter("STATUS <> '0x0000'");
    EXPECT_EQ(Walk(*rs), *sort ? "9 7 6" : "6 7 9");
  }
}

TEST(RecordsetDelete, DeletedRecordsLeaveTheViewInPlace) {
  auto rs = MarkedSet();
  // Ids are looked up with a space on each side, so that 1 is not found inside 10.
  const std::string to_delete = " 1 2 3 7 10 ";  // the first, a run, one alone, the last
  for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext()) {
    if (to_delete.find(" " + Show(rs->Value("REC_ID")) + " ") != std::string::npos) rs->Delete();
  }
  EXPECT_EQ(rs->RecordCount(), 5);
  EXPECT_EQ(Walk(*rs), "4 5 6 8 9");
  EXPECT_EQ(Walk(*rs), "4 5 6 8 9");  // a second walk of the same view
  // Adding to a view with gaps puts the new record at its end and brings none of the deleted ones
  // back. Its key "z" then puts it first under Key DESC.
  Add(*rs, {"11", "0x0000", "z"});
  EXPECT_EQ(rs->RecordCount(), 6);
  EXPECT_EQ(Walk(*rs), "4 5 6 8 9 11");
  rs->SetSort("Key DESC");
  EXPECT_EQ(Walk(*rs), "11 4 5 6 8 9");
}

}  // namespace
}  // namespace tarnova
