// tree-dump: our parser's tree of an input in the html5lib tree-construction dump format.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

#include "TreeDump.hpp"

namespace {

namespace json = boost::json;

constexpr std::string_view usage =
    "usage: tree-dump                      standard input parsed as a document, its tree dumped\n"
    "       tree-dump --fragment CONTEXT   standard input parsed as a fragment in CONTEXT (\"div\", \"svg path\")\n"
    "       tree-dump --lines              one JSON object per line, {\"input\": TEXT} for a document or\n"
    "                                      {\"input\": TEXT, \"context\": CONTEXT} for a fragment; one JSON\n"
    "                                      string per line out, the dump (null for a malformed line)\n";

// Dumps the input of one request line; throws std::runtime_error naming what is wrong.
std::string dumpRequest(const std::string& line) {
  // The error-code overload reports malformed JSON through ec, which becomes the runtime_error
  // that runLines answers with null.
  json::error_code ec;
  const json::value request = json::parse(line, ec);
  if (ec) throw std::runtime_error("not JSON: " + ec.message());
  const json::object* object = request.if_object();
  if (object == nullptr) throw std::runtime_error("not a JSON object");
  const json::value* input = object->if_contains("input");
  if (input == nullptr || !input->is_string()) throw std::runtime_error("no string member \"input\"");
  const json::value* context = object->if_contains("context");
  // An absent context selects whole-document parsing; a present one must be a string, so
  // {"context": null} is an error rather than a document.
  if (context == nullptr) return tree_dump::dumpDocument(input->get_string());
  if (!context->is_string()) throw std::runtime_error("member \"context\" is not a string");
  return tree_dump::dumpFragment(input->get_string(), context->get_string());
}

int runLines() {
  std::string line;
  int status = 0;
  // A bad line is reported on standard error with its number and answered with null, and the loop
  // goes on; any such line makes the exit status 1.
  for (long long lineNumber = 1; std::getline(std::cin, line); ++lineNumber) {
    try {
      std::cout << json::serialize(json::string(dumpRequest(line))) << '\n';
    } catch (const std::runtime_error& error) {
      std::cerr << "tree-dump: line " << lineNumber << ": " << error.what() << std::endl;
      std::cout << "null\n";
      status = 1;
    }
    // Answer each request at once: the caller may wait for it before it writes the next one.
    if (std::cin.rdbuf()->in_avail() <= 0) std::cout.flush();
  }
  std::cout.flush();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Unsyncing the C and C++ streams speeds the bulk reads and writes; the code shown writes only
  // through iostreams.
  std::ios::sync_with_stdio(false);
  const std::string_view option = argc > 1 ? argv[1] : "";
  if (argc == 2 && option == "--lines") return runLines();
  const bool fragment = argc == 3 && option == "--fragment";
  // Only three forms are accepted: no argument, --lines alone, or --fragment with one context.
  // Anything else prints the usage and exits with 2.
  if (argc != 1 && !fragment) {
    std::cerr << usage;
    return 2;
  }
  // The whole of standard input is read, up to end of file, before parsing; the dump is then
  // written with one final line feed.
  const std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  std::cout << (fragment ? tree_dump::dumpFragment(text, argv[2]) : tree_dump::dumpDocument(text)) << '\n';
  return 0;
}
