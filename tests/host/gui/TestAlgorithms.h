#pragma once

#include "host/core/Parameter.h"
#include "host/imaging/algorithms/Algorithm.h"
#include "host/imaging/io/IoAlgorithm.h"
#include "host/imaging/PointCloud.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace QuorvaneTest
{
	/// An algorithm with one parameter of each editor kind that makes one point cloud per run.
	class CountingAlgorithm : public Quorvane::Algorithm
	{
	public:
		CountingAlgorithm()
		{
			mode.setAttribute("values", "fast, exact");
			secret.setAttribute("hidden", "true");
		}

		/// Suits a list of at most one datum.
		static bool createCompatible(const Quorvane::DataList& data, Quorvane::Algorithm** out)
		{
			if (data.size() > 1)
				return false;
			if (out)
				*out = new CountingAlgorithm;
			return true;
		}

		void compute() override
		{
			++computeCalls;
			if (throwOnCompute)
				throw std::runtime_error("boom");
			setStatus(nextStatus);
			if (nextStatus != Success)
				return;
			auto cloud = std::make_unique<Quorvane::PointCloud>();
			cloud->setName("run " + std::to_string(computeCalls) + " x" + std::to_string(iterations.value()));
			m_output.add(std::move(cloud));
			signalOutputChanged.emitSignal();
		}
		Quorvane::OwningDataList takeOutput() override { return std::move(m_output); }

		Quorvane::Parameter<int> iterations{"iterations", 3, this};
		Quorvane::Parameter<bool> verbose{"verbose", false, this};
		Quorvane::Parameter<std::string> mode{"mode", "fast", this};
		Quorvane::Parameter<std::string> secret{"secret", "x", this};
		int computeCalls = 0;
		int nextStatus = Success;
		bool throwOnCompute = false;

	private:
		Quorvane::OwningDataList m_output;
	};

	/// A loading algorithm that notes where it was asked to load from.
	class RecordingIoAlgorithm : public Quorvane::IoAlgorithm
	{
	public:
		RecordingIoAlgorithm()
		    : IoAlgorithm(LOAD)
		{
		}
		void compute() override
		{
			loadedFrom = location();
			setStatus(Success);
		}
		std::string loadedFrom;
	};
} // namespace QuorvaneTest
