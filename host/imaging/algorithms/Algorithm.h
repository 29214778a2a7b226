#pragma once

#include "host/core/Configurable.h"
#include "host/core/Parameter.h"
#include "host/core/Signal.h"
#include "host/imaging/DataList.h"

#include <string>
#include <vector>

namespace Quorvane
{
	class Progress;
	class SharedImageSet;

	/// Base of every host algorithm: configured through parameters, run by compute(), results handed out
	/// by takeOutput(). The outcome of the last run is the status.
	class Algorithm : public Configurable
	{
	public:
		/// Outcome of compute(). Unknown also covers "not run yet" and "still running"; callers treat it as success.
		enum Status : int
		{
			Unknown = -1,
			Success = 0,
			Error = 1,
			IncompatibleInput = 2,
			OutOfMemory = 3,
			InvalidParameters = 4,
			Canceled = 5,
			/// The algorithm processes single images in sequential mode and refuses a whole run.
			SequentialModeOnly = 6
		};

		/// What the factory recorded when it created the algorithm.
		struct FactoryInfo
		{
			FactoryInfo() = default;
			FactoryInfo(std::string id, std::string name, DataList data = {})
			    : id(std::move(id))
			    , name(std::move(name))
			    , data(std::move(data))
			{
			}
			std::string id;   ///< full identifier, e.g. "ML.MachineLearningModel"
			std::string name; ///< display name (last menu level)
			DataList data;    ///< the data the algorithm was created from, not owned
		};

		/// A value a run computed that is no data, such as a score: for hosts that show or save it.
		struct ResultValue
		{
			int frame = 0;    ///< the frame it belongs to
			std::string name; ///< what it is, e.g. "dice_1"
			int rows = 1;     ///< 1 x 1 for a number, n x 1 for a list
			int cols = 1;
			std::vector<double> values; ///< rows · cols values, row by row
		};

		Algorithm() = default;
		~Algorithm() override;

		virtual void compute() = 0;
		/// Hands the results of the last run to the caller; the algorithm keeps nothing of them.
		virtual OwningDataList takeOutput() { return {}; }
		/// Data of the kinds a run will hand out, with the labels or parts that decide which files can hold them
		/// (not their values), so that a host can refuse an output file that cannot before the work starts; empty
		/// when the algorithm cannot tell before it runs.
		virtual OwningDataList outputPreview() const { return {}; }
		/// The values of the last successful run that are no data, by frame in name order; empty for algorithms
		/// that compute none.
		virtual std::vector<ResultValue> resultValues() const { return {}; }
		/// Whether the algorithm's results are values (resultValues), so that a host shows and saves them as such also
		/// when a run computed none (a metric of maps without labels).
		virtual bool computesValues() const { return false; }

		virtual void setProgress(Progress* progress) { m_progress = progress; }
		Progress* progress() const { return m_progress; }

		virtual int status() const { return m_status; }
		void setStatus(int s) { m_status = s; }

		/// Whether the algorithm may outlive the data it was created on.
		virtual bool survivesDataDeletion() const { return false; }

		/// The data, of those it was created on, that a run reads once configured: all of them unless the algorithm
		/// passes some over (beyond what it takes, or not picked by its settings). A host refuses the others rather
		/// than leave them unread in silence. Not const: an algorithm may read its configuration to tell.
		virtual DataList inputsRead() { return m_factoryInfo.data; }

		/// Why a run on the data it was created on would fail whatever it computed, where the configured algorithm can
		/// tell without running (no data where it needs some, images where it needs label maps); empty when it would
		/// not, or cannot tell. Creation accepts what a later setting may still make usable: a host naming the data
		/// an algorithm runs on asks this too. Not const, as inputsRead().
		virtual std::string inputRefusal() { return {}; }

		const FactoryInfo& factoryInfo() const { return m_factoryInfo; }
		void setFactoryInfo(const FactoryInfo& info) { m_factoryInfo = info; }

		/// Emitted when the results of a run are available (end of a successful compute).
		Signal<> signalOutputChanged;

	protected:
		int m_status = Unknown;
		Progress* m_progress = nullptr;
		FactoryInfo m_factoryInfo;
	};
} // namespace Quorvane
