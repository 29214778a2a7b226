#pragma once

#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/imaging/DataList.h"
#include "host/imaging/algorithms/Algorithm.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Quorvane
{
	class Progress;
	class SharedImageSet;

	namespace AlgorithmUtils
	{
		/// Configures (when the properties are not empty), hands over the progress (when given) and runs an
		/// algorithm. A status of 0 or -1 counts as success and yields its output; any other status is
		/// logged under "AlgorithmUtils" and yields nothing.
		std::optional<OwningDataList> run(Algorithm& algorithm, const Properties& properties, Progress* progress);

		/// Creates T on the data through T::createCompatible and runs it as run() does; logs "Called execute
		/// with incompatible input data list." and yields nothing when T declines the data.
		template <typename T>
		std::optional<OwningDataList> execute(const DataList& data, const Properties& properties = Properties(),
		                                      Progress* progress = nullptr);

		/// Runs `perBatch` on the channels of an image set in batches of at most `maxChannels` (every frame split
		/// alike) and joins the first image set of every batch's output back into one set, channels in order.
		/// A set with no more channels than that runs as one batch on a set sharing its frames. Yields nothing
		/// when a batch yields nothing or no image set, when the frames differ in channel count, or when the
		/// batch results do not fit together.
		using BatchFunction = std::function<std::optional<OwningDataList>(SharedImageSet& batch)>;
		std::optional<OwningDataList> executeBatchedChannels(const SharedImageSet& set, const BatchFunction& perBatch, int maxChannels = 4);

		/// The image sets of a list that holds exactly `count` image sets, each with frames, and nothing else;
		/// empty otherwise. The usual test of an algorithm's createCompatible.
		std::vector<SharedImageSet*> imageSetsOnly(const DataList& data, int count);

		/// The createCompatible of an algorithm on `Count` image sets (as imageSetsOnly accepts them), built as
		/// T(first, second, ...).
		template <typename T, int Count = 1> bool createOnImageSets(const DataList& data, Algorithm** out);

		/// The channels [first, first + count) of every frame, as a new set with the attributes of `set`.
		std::unique_ptr<SharedImageSet> extractChannels(const SharedImageSet& set, int first, int count);
		/// Frame-wise concatenation of the channels of several sets of equal frame count, dimensions and pixel
		/// type; the attributes come from the first. Null when they do not fit.
		std::unique_ptr<SharedImageSet> concatenateChannels(const std::vector<const SharedImageSet*>& sets);
	} // namespace AlgorithmUtils

	template <typename T>
	std::optional<OwningDataList> AlgorithmUtils::execute(const DataList& data, const Properties& properties, Progress* progress)
	{
		Algorithm* raw = nullptr;
		const bool ok = T::createCompatible(data, &raw);
		std::unique_ptr<Algorithm> algorithm(raw);
		if (!ok || !algorithm)
		{
			QV_LOG_ERROR("AlgorithmUtils", "Called execute with incompatible input data list.");
			return std::nullopt;
		}
		return run(*algorithm, properties, progress);
	}

	namespace AlgorithmUtils::detail
	{
		template <typename T, size_t... I> Algorithm* createOn(const std::vector<SharedImageSet*>& sets, std::index_sequence<I...>)
		{
			return new T(sets[I]...);
		}
	} // namespace AlgorithmUtils::detail

	template <typename T, int Count> bool AlgorithmUtils::createOnImageSets(const DataList& data, Algorithm** out)
	{
		const std::vector<SharedImageSet*> sets = imageSetsOnly(data, Count);
		if (sets.empty())
			return false;
		if (out)
			*out = detail::createOn<T>(sets, std::make_index_sequence<size_t(Count)>());
		return true;
	}
} // namespace Quorvane
