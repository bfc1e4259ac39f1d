#pragma once
// Collects the counters of every benchmark run so that figures can be printed as
// ratios between runs of the same process.

#include <benchmark/benchmark.h>

#include <map>
#include <string>

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    CollectingReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            for (const auto& [name, counter] : run.counters)
                values[run.benchmark_name() + "/" + name] = counter.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Value(const std::string& benchmark, const std::string& counter) const
    {
        auto it = values.find(benchmark + "/" + counter);
        return it == values.end() ? 0.0 : it->second;
    }
    std::map<std::string, double> values;
};
