#pragma once

#include "host/core/Log.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/algorithms/Algorithm.h"

#include <memory>
#include <string>

namespace Quorvane
{
	/// Base of algorithms whose result is one image set, held until takeOutput hands it over.
	class ImageSetAlgorithm : public Algorithm
	{
	public:
		/// The result of the last successful run (nothing after a failed run or once taken).
		OwningDataList takeOutput() override
		{
			OwningDataList out;
			out.add(std::move(m_output));
			return out;
		}

	protected:
		/// Forgets an earlier result; the first step of compute.
		void start()
		{
			m_output.reset();
			setStatus(Unknown);
		}
		/// Logs why the run failed under the category and sets the status.
		void fail(int status, const char* category, const std::string& message)
		{
			if (Log::isAccepted(Log::Error, category))
				Log::log(Log::Error, category, message);
			setStatus(status);
		}
		/// Keeps the result (null when the frames were changed in place), marks success and signals it.
		void succeed(std::unique_ptr<SharedImageSet> output)
		{
			m_output = std::move(output);
			setStatus(Success);
			signalOutputChanged.emitSignal();
		}

	private:
		std::unique_ptr<SharedImageSet> m_output;
	};
} // namespace Quorvane
