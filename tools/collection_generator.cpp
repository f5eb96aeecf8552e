#include "collection_generator.h"

#include <cstdio>
#include <string>

namespace tarnova::tools {
namespace {

constexpr std::array<std::string_view, 230> kTitleWords = {
    "Night",       "River",       "Garden",    "Winter",     "Silent",     "House",
    "Shadow",      "Empire",      "Letters",   "Journey",    "Glass",      "Stone",
    "Summer",      "Island",      "Dream",     "Wolves",     "Kingdom",    "Secret",
    "History",     "Memory",      "Bridge",    "Dark",       "Light",      "Orchard",
    "Mountain",    "Storm",       "Harbour",   "Mirror",     "Crown",      "Lantern",
    "Forest",      "Sea",         "Last",      "First",      "Forgotten",  "Golden",
    "Broken",      "Hidden",      "Little",    "Great",      "War",        "Peace",
    "Love",        "Time",        "Cookery",   "Guide",      "Practical",  "Art",
    "Science",     "Birds",       "Gardens",   "Railway",    "Northern",   "Southern",
    "Ancient",     "Modern",      "Complete",  "Stories",    "Poems",      "Essays",
    "Chronicle",   "Travels",     "Songs",     "Tales",      "Autumn",     "Spring",
    "Morning",     "Evening",     "Midnight",  "Silver",     "Iron",       "Copper",
    "Velvet",      "Paper",       "Salt",      "Honey",      "Amber",      "Scarlet",
    "Crimson",     "Emerald",     "Ivory",     "Black",      "White",      "Blue",
    "Green",       "Wild",        "Quiet",     "Distant",    "Burning",    "Frozen",
    "Drowned",     "Sleeping",    "Wandering", "Lost",       "Found",      "Stolen",
    "Borrowed",    "Hollow",      "Crooked",   "Bright",     "Bitter",     "Sweet",
    "Gentle",      "Savage",      "Lonely",    "Hungry",     "Restless",   "Perfect",
    "Secondhand",  "Unfinished",  "Cathedral", "Lighthouse", "Station",    "Market",
    "Village",     "City",        "Valley",    "Desert",     "Meadow",     "Marsh",
    "Canal",       "Tower",       "Castle",    "Cottage",    "Library",    "Museum",
    "Theatre",     "Hotel",       "Kitchen",   "Attic",      "Cellar",     "Chapel",
    "Fortress",    "Colony",      "Frontier",  "Border",     "Compass",    "Map",
    "Clock",       "Key",         "Letter",    "Diary",      "Ledger",     "Atlas",
    "Almanac",     "Manual",      "Handbook",  "Companion",  "Dictionary", "Physics",
    "Chemistry",   "Mathematics", "Astronomy", "Geology",    "Botany",     "Anatomy",
    "Economics",   "Philosophy",  "Music",     "Painting",   "Sailing",    "Fishing",
    "Baking",      "Walking",     "Climbing",  "Gardening",  "Weaving",    "Carpentry",
    "Photography", "Navigation",  "Daughter",  "Son",        "Mother",     "Father",
    "Sister",      "Brother",     "Widow",     "Stranger",   "Pilgrim",    "Soldier",
    "Sailor",      "Doctor",      "Teacher",   "Thief",      "Queen",      "King",
    "Prince",      "Witness",     "Keeper",    "Maker",      "Hunter",     "Gardener",
    "Painter",     "Poet",        "Spy",       "Saint",      "Fool",       "Orphan",
    "Fox",         "Raven",       "Heron",     "Tiger",      "Horse",      "Whale",
    "Bee",         "Owl",         "Hare",      "Bear",       "Salmon",     "Sparrow",
    "Dragon",      "Serpent",     "Lion",      "Deer",       "Rain",       "Snow",
    "Fire",        "Ashes",       "Smoke",     "Thunder",    "Tide",       "Wind",
    "Frost",       "Dust",        "Bones",     "Blood",      "Roses",      "Lilies",
    "Thorns",      "Apples"};
constexpr std::array<std::string_view, 8> kTitleJoins = {"of",  "and",  "in",    "the",
                                                         "for", "from", "under", "beyond"};
constexpr std::array<std::string_view, 40> kProseWords = {
    "the",     "story",  "of",        "a",        "young",   "woman",  "who",     "travels",
    "across",  "the",    "country",   "in",       "search",  "of",     "her",     "father",
    "and",     "finds",  "instead",   "a",        "village", "with",   "secrets", "older",
    "than",    "anyone", "remembers", "written",  "with",    "warmth", "humour",  "and",
    "insight", "this",   "edition",   "includes", "maps",    "notes",  "an",      "index"};
constexpr std::array<std::string_view, 24> kFirstNames = {
    "Anna",  "John",   "Mary",   "Peter",  "Helen",  "James",  "Sarah", "Thomas",
    "Clara", "George", "Ingrid", "Samuel", "Olive",  "Arthur", "Ruth",  "Henry",
    "Nadia", "Victor", "Agnes",  "Miles",  "Esther", "Hugo",   "Lena",  "Isaac"};
constexpr std::array<std::string_view, 24> kLastNames = {
    "Abbott", "Baker",  "Carter",   "Dalton",    "Ellison",   "Fischer",  "Grant",   "Hollis",
    "Ives",   "Jensen", "Kowalski", "Lindqvist", "Moreau",    "Nakamura", "O'Neill", "Price",
    "Quinn",  "Russo",  "Schmidt",  "Turner",    "Underwood", "Varga",    "Whitman", "Young"};
constexpr std::array<std::string_view, 12> kCategories = {
    "Fiction", "Mystery", "Science Fiction", "History",   "Biography", "Poetry",
    "Cookery", "Travel",  "Children's",      "Reference", "Science",   "Art & Design"};
constexpr std::array<std::string_view, 6> kRooms = {"Study",  "Living room", "Bedroom",
                                                    "Office", "Attic",       "Hall"};
constexpr std::array<std::string_view, 7> kFormats = {
    "Hardcover", "Paperback", "Trade paperback", "Mass market paperback",
    "E-book",    "Audiobook", "Leather bound"};
constexpr std::array<std::string_view, 5> kBookStates = {"Owned", "Read", "Lent out", "On order",
                                                         "Wish list"};
constexpr std::array<std::string_view, 8> kShops = {
    "Corner Books",  "Online",           "Library sale", "Gift",
    "Airport kiosk", "Second-hand shop", "Book club",    "Fair"};
constexpr std::array<std::string_view, 10> kPublishers = {"Penguin",      "Harper & Row",
                                                          "Random House", "Faber and Faber",
                                                          "Vintage",      "Oxford University Press",
                                                          "Bloomsbury",   "Gollancz",
                                                          "Hachette",     "Little, Brown"};
constexpr std::array<std::string_view, 8> kCities = {"New York", "London", "Boston", "Toronto",
                                                     "Chicago",  "Oxford", "Sydney", "Paris"};
constexpr std::array<std::string_view, 6> kEditions = {"1st",     "2nd",           "3rd",
                                                       "Revised", "First edition", "Book club"};
constexpr std::array<std::string_view, 5> kSeries = {"The Northern Saga", "Harbour Mysteries",
                                                     "Complete Works", "Field Guides",
                                                     "Chronicles of the Sea"};
constexpr std::array<std::string_view, 6> kLanguages = {"English", "French",  "German",
                                                        "Spanish", "Italian", "Swedish"};
constexpr std::array<std::string_view, 6> kConditions = {"Fine", "Very good", "Good",
                                                         "Fair", "Poor",      "As new"};
constexpr std::array<std::string_view, 3> kArticles = {"The", "A", "An"};

constexpr size_t kTitleMin = 10;
constexpr size_t kTitleMax = 80;
constexpr int kDescMax = 1500;

void AppendEscaped(std::string_view text, std::string* out) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      out->append("\"\"");
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out->append("\\n");
      ++i;
    } else {
      out->push_back(c);
    }
  }
}

}  // namespace

std::array<const std::string*, Book::kColumnCount> Book::Columns() const {
  return {&rec_id, &status,  &key,        &title, &desc,     &auth0,     &auth1,   &auth2,
          &cat,    &loc,     &rtg,        &fmt,   &stat,     &due,       &note,    &purch_from,
          &price,  &value,   &purch_date, &pub,   &pub_date, &copyright, &pub_loc, &url,
          &ed,     &vol,     &series,     &isbn,  &cat_num,  &read,      &lang,    &pages,
          &cond,   &picture, &other1,     &other2};
}

std::string SortKeyOf(std::string_view title) {
  std::string text;
  text.reserve(title.size() + 5);
  for (char c : title) {
    if (c != '"') text.push_back(c);
  }
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  text.erase(0, first);
  text.erase(text.find_last_not_of(' ') + 1);
  for (std::string_view article : kArticles) {
    if (text.size() > article.size() + 1 && text.compare(0, article.size(), article) == 0 &&
        text[article.size()] == ' ') {
      std::string rest = text.substr(article.size() + 1);
      rest.erase(0, rest.find_first_not_of(' '));
      return rest + ", " + std::string(article);
    }
  }
  return text;
}

CollectionGenerator::CollectionGenerator(uint64_t seed) : state_(seed) {}

// splitmix64: tiny, fast, and the same sequence everywhere (the standard distributions are not).
uint64_t CollectionGenerator::Draw() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

int CollectionGenerator::Between(int low, int high) {
  const uint64_t span = static_cast<uint64_t>(high - low) + 1;
  return low + static_cast<int>(Draw() % span);
}

bool CollectionGenerator::Chance(int per_mille) { return Between(0, 999) < per_mille; }

std::string CollectionGenerator::Title() {
  std::string title;
  if (Chance(200)) {
    title = "The ";
  } else if (Chance(80)) {
    title = "A ";
  }
  const int words = Between(1, 7);
  for (int w = 0; w < words; ++w) {
    if (w > 0) {
      if (Chance(40)) {
        title += ", ";  // "Blood, Sweat and Tears"
      } else if (Chance(20)) {
        title += " ~ ";  // "Songs ~ Selected Poems"
      } else if (Chance(60)) {
        title += ": ";
      } else {
        title += ' ';
        if (Chance(400)) {
          title += Pick(kTitleJoins);
          title += ' ';
        }
      }
    }
    const std::string_view word = Pick(kTitleWords);
    if (Chance(30)) {
      title += '"';
      title += word;
      title += '"';
    } else if (Chance(5)) {
      // A quotation mark, a comma and a quotation mark in a row: the record line's separator.
      title += "\"";
      title += word;
      title += "\",\"";
      title += Pick(kTitleWords);
      title += '"';
    } else {
      title += word;
    }
  }
  while (title.size() < kTitleMin) {
    title += ' ';
    title += Pick(kTitleWords);
  }
  if (title.size() > kTitleMax) {
    title.resize(kTitleMax);
    const size_t blank = title.find_last_of(' ');
    if (blank != std::string::npos && blank >= kTitleMin) title.resize(blank);
    while (title.size() > kTitleMin && (title.back() == ' ' || title.back() == ',')) {
      title.pop_back();
    }
  }
  return title;
}

std::string CollectionGenerator::Author() {
  const std::string_view first = Pick(kFirstNames);
  const std::string_view last = Pick(kLastNames);
  const int form = Between(0, 9);
  if (form < 7) return std::string(first) + " " + std::string(last);
  if (form < 9) return std::string(last) + ", " + std::string(first);
  return std::string(1, first[0]) + ". " + std::string(1, Pick(kFirstNames)[0]) + ". " +
         std::string(last);
}

// Sentences up to `length` characters; with `paragraphs`, CR LF between some of them.
std::string CollectionGenerator::Prose(int length, bool paragraphs) {
  std::string text;
  const size_t limit = static_cast<size_t>(length);
  text.reserve(limit + 32);
  while (text.size() < limit) {
    if (!text.empty()) {
      if (paragraphs && Chance(250)) {
        text += "\r\n";
      } else {
        text += ' ';
      }
    }
    const int words = Between(5, 18);
    for (int w = 0; w < words; ++w) {
      std::string word(Pick(kProseWords));
      if (w == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
      if (w > 0) text += (Chance(60) ? ", " : " ");
      if (Chance(15)) {
        text += '"' + word + '"';
      } else if (Chance(5)) {
        text += word + " ~";
      } else {
        text += word;
      }
    }
    text += '.';
  }
  text.resize(limit);
  // Never end between the CR and the LF of a line break, nor on a blank.
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string CollectionGenerator::Date(int first_year, int last_year) {
  const int month = Between(1, 12);
  const int day = Between(1, 28);
  const int year = Between(first_year, last_year);
  char text[40];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d", month, day, year);
  return text;
}

std::string CollectionGenerator::Money(int low_cents, int high_cents) {
  const int cents = Between(low_cents, high_cents);
  char text[40];
  std::snprintf(text, sizeof text, "%d.%02d", cents / 100, cents % 100);
  return text;
}

std::string CollectionGenerator::Isbn() {
  std::string digits;
  if (Chance(500)) {
    digits = "978";
    for (int i = 0; i < 9; ++i) digits += static_cast<char>('0' + Between(0, 9));
    int sum = 0;
    for (size_t i = 0; i < digits.size(); ++i) sum += (digits[i] - '0') * (i % 2 == 0 ? 1 : 3);
    digits += static_cast<char>('0' + (10 - sum % 10) % 10);
  } else {
    for (int i = 0; i < 9; ++i) digits += static_cast<char>('0' + Between(0, 9));
    int sum = 0;
    for (size_t i = 0; i < digits.size(); ++i)
      sum += (digits[i] - '0') * (10 - static_cast<int>(i));
    const int check = (11 - sum % 11) % 11;
    digits += check == 10 ? 'X' : static_cast<char>('0' + check);
  }
  return digits;
}

Book CollectionGenerator::Next() {
  Book book;
  book.rec_id = std::to_string(next_id_++);
  const int mark = Between(0, 999);
  book.status = mark < 20 ? "0x0002" : mark < 45 ? "0x0004" : mark < 70 ? "0x0008" : "0x0000";
  book.title = Title();
  book.key = SortKeyOf(book.title);
  if (!Chance(120)) {
    // Most blurbs are short; some run to the full length a collection program allows.
    book.desc = Prose(Chance(500) ? Between(30, 400) : Between(400, kDescMax), true);
  }
  book.auth0 = Author();
  const int authors = Between(0, 99);
  if (authors >= 75) book.auth1 = Author();
  if (authors >= 94) book.auth2 = Author();
  book.cat = Pick(kCategories);
  if (!Chance(200)) {
    book.loc = Chance(500) ? "Shelf " + std::to_string(Between(1, 40)) : std::string(Pick(kRooms));
  }
  if (Chance(700)) book.rtg = std::to_string(Between(1, 5));
  book.fmt = Pick(kFormats);
  book.stat = Chance(700) ? std::string("Owned") : std::string(Pick(kBookStates));
  if (Chance(50)) book.due = Date(2009, 2010);
  if (Chance(450)) book.note = Prose(Between(10, 600), true);
  if (Chance(600)) book.purch_from = Pick(kShops);
  if (Chance(750)) {
    book.price = Money(99, 8000);
    if (Chance(300)) book.value = Money(99, 20000);
  } else if (Chance(120)) {
    book.value = Money(500, 20000);  // valued, price unknown: the field starts with "~"
  }
  if (Chance(500)) book.purch_date = Date(1985, 2009);
  if (Chance(850)) book.pub = Pick(kPublishers);
  if (Chance(800)) {
    book.pub_date = Chance(700) ? std::to_string(Between(1850, 2009)) : Date(1950, 2009);
    if (Chance(400)) book.copyright = std::to_string(Between(1850, 2009));
  }
  if (Chance(600)) book.pub_loc = Pick(kCities);
  if (Chance(100)) book.url = "http://www.example.org/books/" + std::to_string(Between(1, 999999));
  if (Chance(300)) book.ed = Pick(kEditions);
  if (Chance(80)) book.vol = std::to_string(Between(1, 12));
  if (Chance(150)) book.series = std::string(Pick(kSeries)) + " #" + std::to_string(Between(1, 9));
  if (Chance(850)) {
    book.isbn = Isbn();
    if (Chance(150)) {
      book.cat_num =
          Chance(500)
              ? "PR" + std::to_string(Between(1000, 9999)) + ".A" + std::to_string(Between(1, 99))
              : std::to_string(Between(100, 999)) + "." + std::to_string(Between(1, 999));
    }
  }
  if (Chance(300)) book.read = Date(1990, 2009);
  book.lang = Chance(850) ? std::string("English") : std::string(Pick(kLanguages));
  if (Chance(900)) {
    book.pages = std::to_string(Between(32, 1200));
    if (Chance(600)) book.cond = Pick(kConditions);
  }
  if (Chance(200)) book.picture = "covers\\" + book.rec_id + ".jpg";
  return book;
}

std::string CdbHeader(int64_t records) {
  std::string header = "#RECCNT: " + std::to_string(records) + "\r\n#SYNCMODE: MERGE\r\n";
  header += "#FLDCNT: 28\r\n";
  for (int n = 1; n <= 28; ++n) header += "#FLDNUM:" + std::to_string(n) + " TYPE:S SIZE:0\r\n";
  return header;
}

void AppendCdbLine(const Book& book, std::string* out) {
  const auto field = [out](std::string_view text) {
    out->append("\",\"");
    AppendEscaped(text, out);
  };
  const auto pair = [out](std::string_view first, std::string_view partner) {
    out->append("\",\"");
    AppendEscaped(first, out);
    if (!partner.empty()) {
      out->push_back('~');
      AppendEscaped(partner, out);
    }
  };
  out->append(book.rec_id);
  out->push_back(',');
  out->append(book.status);
  out->append(",\"");
  AppendEscaped(book.key, out);
  field(book.title);
  field(book.desc);
  field(book.auth0);
  out->push_back('~');
  for (const std::string* author : {&book.auth1, &book.auth2}) {
    if (author->empty()) continue;
    AppendEscaped(*author, out);
    out->push_back('~');
  }
  for (const std::string* text : {&book.cat, &book.loc, &book.rtg, &book.fmt, &book.stat, &book.due,
                                  &book.note, &book.purch_from}) {
    field(*text);
  }
  pair(book.price, book.value);
  field(book.purch_date);
  field(book.pub);
  pair(book.pub_date, book.copyright);
  for (const std::string* text : {&book.pub_loc, &book.url, &book.ed, &book.vol, &book.series}) {
    field(*text);
  }
  pair(book.isbn, book.cat_num);
  field(book.read);
  field(book.lang);
  pair(book.pages, book.cond);
  field(book.picture);
  field(book.other1);
  field(book.other2);
  out->append("\"\r\n");
}

void WriteCollection(int64_t records, uint64_t seed, std::ostream& out) {
  constexpr size_t kFlushAt = size_t{1} << 20;
  std::string chunk = CdbHeader(records);
  CollectionGenerator books(seed);
  for (int64_t i = 0; i < records; ++i) {
    AppendCdbLine(books.Next(), &chunk);
    if (chunk.size() >= kFlushAt) {
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      chunk.clear();
    }
  }
  out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
}

std::string GenerateCollection(int64_t records, uint64_t seed) {
  std::string text = CdbHeader(records);
  CollectionGenerator books(seed);
  for (int64_t i = 0; i < records; ++i) AppendCdbLine(books.Next(), &text);
  return text;
}

}  // namespace tarnova::tools
