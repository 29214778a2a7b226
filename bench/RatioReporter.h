#pragma once

#include <benchmark/benchmark.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace Quorvane::Bench
{
	/// Prints as the console reporter does and keeps the real time per iteration of every run, so that a
	/// program can print its ratios to the baselines measured in the same run.
	class RatioReporter : public benchmark::ConsoleReporter
	{
	public:
		void ReportRuns(const std::vector<Run>& runs) override
		{
			// With repetitions the median stands for the benchmark (aggregates come after the runs).
			for (const auto& r : runs)
				if ((r.run_type == Run::RT_Iteration && r.iterations > 0) ||
				    (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median"))
					times[r.run_name.str()] = r.GetAdjustedRealTime();
			ConsoleReporter::ReportRuns(runs);
		}
		/// The real time of a run by its full name, 0 when it did not run (filtered out or failed).
		double time(const std::string& name) const
		{
			const auto it = times.find(name);
			return it == times.end() ? 0.0 : it->second;
		}

		/// Prints "what: measured / baseline x (goal <= goal x)" when both ran.
		void printRatio(const std::string& what, const std::string& measured, const std::string& baseline, double goal) const
		{
			const double a = time(measured), b = time(baseline);
			if (a > 0.0 && b > 0.0)
				std::cout << what << ": " << a / b << "x (goal <= " << goal << "x)\n";
		}

		/// Prints "  name / baseline  ratio" of two real-time runs when both ran.
		void printRealTimeRatio(const std::string& name, const std::string& baseline) const
		{
			const double a = time(name + "/real_time"), b = time(baseline + "/real_time");
			if (a > 0.0 && b > 0.0)
				std::cout << "  " << name << " / " << baseline << "  " << a / b << "\n";
		}

		std::map<std::string, double> times;
	};
} // namespace Quorvane::Bench
