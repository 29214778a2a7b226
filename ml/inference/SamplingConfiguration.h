#pragma once

#include "host/core/Properties.h"
#include "host/imaging/PaddingMode.h"
#include "ml/patching/PatchLayout.h"
#include "ml/patching/Recombination.h"
#include "ml/support/Enums.h"
#include "ml/support/NamedConfigurable.h"

#include <Eigen/Core>

#include <map>
#include <optional>
#include <string>

namespace Quorvane::ML
{
	/// How a version-8 file's "RecombinePatches" entry averages the patch predictions, and where.
	struct PatchRecombination
	{
		RecombineMode mode = RecombineMode::Default;
		ComputingDevice device = ComputingDevice::GPUIfOpenGl;
	};

	/// The "Sampling" block of a model configuration file: how inputs larger than the network accepts are split,
	/// how patch predictions are recombined and how inputs are padded to accepted sizes. Below version 8 these
	/// settings are the sub-image rules of the model driver (subImageRules); the 7-to-8 upgrade turns them into
	/// explicit operations.
	class SamplingConfiguration : public NamedConfigurable
	{
	public:
		/// The file version decides the default of SkipUnpadding and whether the old padding flag is refused.
		explicit SamplingConfiguration(int version);

		/// Reads the block (which may also hold each setting as a sub-block of its own); throws ParamException
		/// for a refused block. A null block changes nothing; the given block is never changed.
		void configure(const Properties* block) override;
		/// The settings as the sub-image rules of the patch grid ("RecombineDevice" has no part: the work runs on the CPU).
		Patching::SubImageRules subImageRules() const;

		/// The patch grid of a version-8 file's "SplitIntoPatches" entry, read by the operation registered under that
		/// name, which owns the entry's keys and checks; nothing, with the reason in `error`, when it does not configure.
		static std::optional<Patching::PatchGridSettings> readSplitEntry(const Properties& entry, std::string& error);
		/// The same for a "RecombinePatches" entry.
		static std::optional<PatchRecombination> readRecombineEntry(const Properties& entry, std::string& error);

		int version() const { return m_version; }

		BlockParameter<Eigen::Vector3i> p_maxSizeSubdivision{"MaxSizeSubdivision", Eigen::Vector3i::Constant(-1), this, ParamRequired::No,
		                                                     "maxSize"};
		BlockParameter<int> p_pixelsOverlap{"PixelsOverlap", 0, this, ParamRequired::No, "overlap"};
		BlockParameter<Eigen::Vector3i> p_dimensionDivisor{"DimensionDivisor", Eigen::Vector3i::Ones(), this, ParamRequired::No,
		                                                   "dimensionDivisor"};
		BlockParameter<bool> p_recombineWeighted{"RecombineWeighted", false, this, ParamRequired::No, "weighted"};
		BlockParameter<std::string> p_recombineDevice{"RecombineDevice", "CPU", this, ParamRequired::No, "recombineDevice"};
		BlockParameter<PaddingMode> p_paddingMode{"PaddingMode", PaddingMode::Mirror, this, ParamRequired::No, "paddingMode"};
		BlockParameter<bool> p_extendImage{"ExtendImage", false, this, ParamRequired::No, "extendImage"};
		BlockParameter<bool> p_skipUnpadding;
		BlockParameter<bool> p_ensureInputImageMultipleOfDivisor{"EnsureInputImageMultipleOfDivisor", false, this, ParamRequired::No,
		                                                         "ensureInputImageMultipleOfDivisor"};

	private:
		int m_version;
	};
} // namespace Quorvane::ML
