// Data packets: saving and loading a million records in the XML and the binary format (ns and
// bytes per record), then the same on Free Pascal's TBufDataset in the same run, with the ratios.
// VELQ_PACKET_RECORDS overrides the record count.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>

#include "datasnap.dspacket.hpp"

namespace {

using namespace datasnap::dspacket;

// A value that is not a number makes atoi return 0, which is raised to 1, so the sample has at
// least one row and the divisions per record hold.
int Records() {
  const char* n = std::getenv("VELQ_PACKET_RECORDS");
  return n ? std::max(1, std::atoi(n)) : 1000000;
}

// Six columns as a typical table: key, name, float, currency, date-time, flag.
const TDataPacket& Sample() {
  // Built on the first call and shared by all benchmarks as a constant. Callers first reach it
  // before their loops, so filling it is not timed.
  static const TDataPacket p = [] {
    TDataPacket s;
    auto add = [&](const char* AName, TPacketFieldType AType, const char* ASub = "", int AWidth = 0) {
      TPacketField f;
      f.Name = AName;
      f.FieldType = AType;
      f.SubType = ASub;
      f.Width = AWidth;
      s.AddField(f);
    };
    // The order of these calls fixes the column numbers used by the setters below, from 0 for ID
    // to 5 for Flag.
    add("ID", pftI4);
    add("Name", pftString, "", 24);
    add("Price", pftR8);
    add("Amount", pftR8, "Money");
    add("Stamp", pftDateTime);
    add("Flag", pftBoolean);
    const int n = Records();
    s.ReserveRows(n);
    for (int i = 0; i < n; ++i) {
      s.AppendRow();
      s.SetInteger(i, 0, i);
      s.SetString(i, 1, "Customer " + std::to_string(i));
      s.SetFloat(i, 2, i * 0.25 + 0.1);
      s.SetCurrency(i, 3, i * 100);
      // One minute per row: the remainder gives the part of the day and the integer division the
      // whole days. Row 1500 is 60 minutes into the second day, so it gets 45000 + 0.041667 + 1 =
      // 45001.041667.
      s.SetDateTime(i, 4, 45000 + (i % 1440) * 60000 / 86400000.0 + i / 1440);
      s.SetBoolean(i, 5, i % 2 != 0);
    }
    return s;
  }();
  return p;
}

// The "records" counter is also what TCapture divides by; a benchmark that does not set it is left
// out of the comparison.
void Report(benchmark::State& AState, std::size_t ABytes) {
  const double n = static_cast<double>(Sample().RowCount());
  AState.counters["records"] = n;
  AState.counters["bytes_per_record"] = static_cast<double>(ABytes) / n;
}

void BM_Save(benchmark::State& AState, TDataPacketFormat AFormat) {
  const TDataPacket& p = Sample();
  std::size_t bytes = 0;
  for (auto _ : AState) {
    sys::TBytes data = p.SaveToBytes(AFormat);
    bytes = data.size();
    benchmark::DoNotOptimize(data.data());
  }
  Report(AState, bytes);
}

void BM_Load(benchmark::State& AState, TDataPacketFormat AFormat) {
  const sys::TBytes data = Sample().SaveToBytes(AFormat);
  for (auto _ : AState) {
    // A fresh packet each time, so every load starts from nothing; freeing it falls inside the
    // timing.
    TDataPacket q;
    q.LoadFromBytes(data);
    if (q.RowCount() != Sample().RowCount()) AState.SkipWithError("wrong row count");
  }
  Report(AState, data.size());
}

// ComparePeer looks results up as BM_Save/binary and the like, so the capture names here must
// equal the format words the peer prints.
BENCHMARK_CAPTURE(BM_Save, binary, dfBinary)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK_CAPTURE(BM_Load, binary, dfBinary)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK_CAPTURE(BM_Save, xml, dfXMLUTF8)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK_CAPTURE(BM_Load, xml, dfXMLUTF8)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// Keeps ns per record of each run for the comparison with the peer.
class TCapture : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> NsPerRecord;
  void ReportRuns(const std::vector<Run>& ARuns) override {
    for (const Run& r : ARuns) {
      auto it = r.counters.find("records");
      if (it == r.counters.end() || r.iterations == 0) continue;
      // The accumulated time is in seconds over all iterations. For example, 1.5 s for 3
      // iterations of 1,000,000 records gives 500 ns per record.
      double ns = r.real_accumulated_time * 1e9 / static_cast<double>(r.iterations) / it->second.value;
      std::string name = r.benchmark_name();
      // MinTime adds a suffix to the name, which is cut here. Without one, find returns npos and
      // the whole name is kept.
      NsPerRecord[name.substr(0, name.find("/min_time"))] = ns;
    }
    ConsoleReporter::ReportRuns(ARuns);
  }
};

void ComparePeer(const TCapture& AOurs) {
#ifdef VELQ_BUFBENCH
  std::cout << "\nFree Pascal TBufDataset, " << Records() << " records:\n";
  std::string cmd = std::string("LC_ALL=C.UTF-8 ") + VELQ_BUFBENCH + " " + std::to_string(Records());
  std::FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return;
  char line[256];
  while (std::fgets(line, sizeof line, pipe)) {
    std::istringstream in(line);
    std::string format, k1, k2, k3;
    double save = 0, load = 0, bytes = 0;
    // A usable line has seven words: the format, then a label and a number for save, load and
    // bytes. Lines that do not parse this way are skipped.
    if (!(in >> format >> k1 >> save >> k2 >> load >> k3 >> bytes)) continue;
    auto ours = [&](const char* AOp) {
      auto it = AOurs.NsPerRecord.find(std::string("BM_") + AOp + "/" + format);
      return it == AOurs.NsPerRecord.end() ? 0.0 : it->second;
    };
    // The ratios are peer time over ours, so 500 ns against 100 ns prints 5.0x and a figure below
    // 1 means the peer was faster.
    std::printf(
        "  %-6s save %8.1f ns/record, load %8.1f ns/record, %6.1f bytes/record | ours faster: save %.1fx, "
        "load %.1fx\n",
        format.c_str(), save, load, bytes, save / ours("Save"), load / ours("Load"));
  }
  ::pclose(pipe);
#else
  (void)AOurs;
  std::cout << "\nfpc is not installed: no peer figures\n";
#endif
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TCapture reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& [name, ns] : reporter.NsPerRecord)
    std::printf("%-16s %8.1f ns/record\n", name.c_str(), ns);
  // This has to follow the run, because the reporter's map is filled only as results are reported.
  ComparePeer(reporter);
  benchmark::Shutdown();
  return 0;
}
