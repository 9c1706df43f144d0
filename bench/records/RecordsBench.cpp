// Throughput of the node-side conversions that run over every page of detailed momentums:
// base64 decoding of block data, and the conversion of a whole parsed page into records (JSON
// parsing left out; it is the client's).
//
// usage: recordsBench [benchmark flags] [MOMENTUMS [BLOCKS_PER_MOMENTUM [DATA_BYTES]]]
//        (defaults 200, 100, 160)
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include "node/Base64.hpp"
#include "node/Records.hpp"

namespace {

namespace json = boost::json;

// Positional arguments set these after benchmark::Initialize has removed its own flags;
// pageConversion reads them when it runs, so they apply even though registration happens earlier.
std::size_t momentums = 200;
std::size_t blocksPerMomentum = 100;
std::size_t dataBytes = 160;

// Byte i is (i * 131 + 7) truncated to 8 bits. For example, i = 0, 1, 2 gives 7, 138, 13. Because
// 131 is odd, every 256 consecutive bytes hold each value once.
std::vector<std::uint8_t> sampleBytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return bytes;
}

// The data text is spliced between quotes in raw JSON, so it must contain no quote or backslash;
// base64 text has neither.
json::value sampleBlock(const std::string& data) {
  return json::parse(R"({"version":1,"chainIdentifier":1,"blockType":2,
    "hash":"6e9bf5f7512931a4b74d3d1dd20b0f8105a006b1ae059e1535f935e283f2a66c",
    "previousHash":"598fa623dd308bec7163bb375aa7546ec4aced3b71a1c9278709903e69280dbd","height":2,
    "momentumAcknowledged":{"hash":"0385d849ee33b94c8783288c148e3ae741c2ecec98b08b3f59d6bcc219168fe5","height":1},
    "address":"z1qzal6c5s9rjnnxd2z7dvdhjxpmmj4fmw56a0mz","toAddress":"z1qr4pexnnfaexqqz8nscjjcsajy5hdqfkgadvwx",
    "amount":"10000000000","tokenStandard":"zts1znnxxxxxxxxxxxxx9z4ulx",
    "fromBlockHash":"0000000000000000000000000000000000000000000000000000000000000000","descendantBlocks":[],
    "data":")" + data + R"(","fusedPlasma":21000,"difficulty":0,"nonce":"0000000000000000","basePlasma":21000,
    "usedPlasma":21000,"changesHash":"d3e45796519a8312b6c50f32e49fec272b6ad13f343f1a87dd15f1672059e570",
    "publicKey":"GYyn77OXTL31zPbDBCe/eKir+VCF3hv+LxiOUF3XcJY=",
    "signature":"130sas2Jlmu5AC5SsvJ3I0m31WtvzTKmB3DfoAROQ7kuvx/Hd/g+eZn5rSW5+o5jxV5BJtq1vITs/3lCieGaAw==",
    "token":null,"confirmationDetail":{"numConfirmations":2,"momentumHeight":2,
    "momentumHash":"ea202e600eb999ad1bb46788a46c9bebc7c6795c772cbb1f5a262a29a77da740","momentumTimestamp":1000000010},
    "pairedAccountBlock":null})");
}

json::value sampleMomentum() {
  return json::parse(R"({"version":1,"chainIdentifier":1,
    "hash":"ea202e600eb999ad1bb46788a46c9bebc7c6795c772cbb1f5a262a29a77da740",
    "previousHash":"0385d849ee33b94c8783288c148e3ae741c2ecec98b08b3f59d6bcc219168fe5",
    "height":2,"timestamp":1000000010,"data":"","content":[],
    "changesHash":"d3e45796519a8312b6c50f32e49fec272b6ad13f343f1a87dd15f1672059e570",
    "publicKey":"key","signature":"sig","producer":"z1qxemdeddedxpyllarxxxxxxxxxxxxxxxsy3fmg"})");
}

// Throughput counts encoded characters. 16,384 bytes make 5,462 groups of 4, which gives 21,848
// characters with padding.
void base64Decode(benchmark::State& state) {
  const std::string text = node::encodeBase64(sampleBytes(16384));
  for (auto _ : state) benchmark::DoNotOptimize(node::decodeBase64(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void pageConversion(benchmark::State& state) {
  const json::value block = sampleBlock(node::encodeBase64(sampleBytes(dataBytes)));
  // Every block and every momentum in the page is a copy of one value, so the page grows as
  // momentums times blocksPerMomentum blocks of the same shape.
  json::array blocks(blocksPerMomentum, block);
  json::object detailed;
  detailed["blocks"] = std::move(blocks);
  detailed["momentum"] = sampleMomentum();
  json::object page;
  page["count"] = 1;
  page["list"] = json::array(momentums, json::value(std::move(detailed)));
  const json::value pageValue(std::move(page));
  // The page is serialised once, outside the loop, so the rate is conversion time against the
  // page's JSON size, though JSON parsing is never timed.
  const std::size_t jsonBytes = json::serialize(pageValue).size();
  for (auto _ : state) benchmark::DoNotOptimize(node::toDetailedMomentumPage(pageValue));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * jsonBytes));
  state.counters["pageMB"] = static_cast<double>(jsonBytes) / 1e6;
}

}  // namespace

BENCHMARK(base64Decode);
BENCHMARK(pageConversion)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // strtoull without an end pointer turns an argument that is not a number into 0.
  if (argc > 1) momentums = std::strtoull(argv[1], nullptr, 10);
  if (argc > 2) blocksPerMomentum = std::strtoull(argv[2], nullptr, 10);
  if (argc > 3) dataBytes = std::strtoull(argv[3], nullptr, 10);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
