/*
 * Turns image sets and tracked image sets into block payloads of the native data file and back.
 * The payload carries no field names, so save and load have to walk the same fields in the same
 * order, and a change to one needs the same change in the other. Both run each frame's spacing and
 * matrix through placementProblem, so load does not refuse a placement that save has let through.
 * The layout number written first tells load whether frame times follow the frames.
 */
#include "host/imaging/io/SharedImageSetQuorvaneFilePlugin.h"

#include "host/imaging/io/ImageIoUtils.h"
#include "host/imaging/io/QuorvaneFile.h"
#include "host/imaging/SharedImageSet.h"

#include <Eigen/LU>
#include <fmt/core.h>

#include <cmath>
#include <optional>
#include <stdexcept>

namespace Quorvane
{
	namespace
	{
		// Layout 2 adds the frames' times after the frames; sets without times are written in layout 1, as before.
		constexpr uint32_t LayoutVersion = 1;
		// save picks this layout only when the set has times, and load accepts either number and
		// refuses others.
		constexpr uint32_t TimedLayoutVersion = 2;
		// Descriptor, modality, matrix and pixel length of one frame: bounds the frame count by what remains.
		constexpr uint64_t MinFrameBytes = 4 * 5 + (8 + 24) + 1 + 8 + 8 + 4 + (8 + 128) + 8;

		// Accepts the closed range from NA to OCT. load asks this before it casts a stored number
		// to the enum, so a modality added outside that range would be refused on load.
		bool isModality(int m)
		{
			return m >= Data::NA && m <= Data::OCT;
		}

		/// Why a frame's spacing and matrix (world to image) cannot place it, as every reader refuses such a placement:
		/// the reader names it and the writer does not write it.
		std::optional<std::string> placementProblem(const ImageDescriptor& d, const Eigen::Matrix4d& matrix)
		{
			if (auto problem = ImageIo::spacingProblem(d.spacing))
				return problem;
			// Runs before the inversion, because one NaN or infinity would spread through the
			// inverse and the message could no longer name the row and column it came from.
			for (int r = 0; r < 4; ++r)
				for (int c = 0; c < 4; ++c)
					if (!std::isfinite(matrix(r, c)))
						return fmt::format("its placement matrix holds {} in row {}, column {}", matrix(r, c), r, c);
			// The stored matrix maps world to image; the shared check is given its inverse, image
			// to world.
			return ImageIo::placementProblem(matrix.inverse(), "its placement matrix");
		}
	} // namespace

	std::unique_ptr<Data> SharedImageSetQuorvaneFilePlugin::loadInstance(uint32_t blockType, uint32_t) const
	{
		if (blockType == QuorvaneFile::ImageSetBlockType)
			return std::make_unique<SharedImageSet>();
		if (blockType == QuorvaneFile::TrackedImageSetBlockType)
			return std::make_unique<TrackedSharedImageSet>();
		return nullptr;
	}

	uint32_t SharedImageSetQuorvaneFilePlugin::saveType(const Data* data) const
	{
		// The tracked class is tested first: a tracked set also passes the cast to SharedImageSet,
		// so in the other order it would be written as a plain set and lose its class on loading.
		if (dynamic_cast<const TrackedSharedImageSet*>(data))
			return QuorvaneFile::TrackedImageSetBlockType;
		// A null pointer stays null through both casts and so gives 0.
		return dynamic_cast<const SharedImageSet*>(data) ? QuorvaneFile::ImageSetBlockType : 0;
	}

	bool SharedImageSetQuorvaneFilePlugin::save(Data* data, ByteWriter& out, Progress*)
	{
		auto* set = dynamic_cast<SharedImageSet*>(data);
		if (!set)
			return false;
		// All frames are checked before the first write, so a refused set leaves no half-written
		// payload. The exception carries the frame number and cause, which a plain false could
		// not.
		for (int f = 0; f < set->size(); ++f)
			if (auto problem = placementProblem(set->get(f)->descriptor(), set->get(f)->matrix()))
				throw std::runtime_error(fmt::format("frame {} of '{}': {}", f, set->name(), *problem));
		auto* tracked = dynamic_cast<TrackedSharedImageSet*>(set);
		out.write<uint32_t>(set->hasTimestamps() ? TimedLayoutVersion : LayoutVersion);
		// Written for plain sets too, as false, so that both block types share one layout.
		out.write<bool>(tracked && tracked->useTracking());
		out.write<int32_t>(set->modality());
		out.write<int32_t>(set->selection().focus());
		// Copied into 32-bit integers so that the stored width does not depend on how the
		// selection keeps its indices.
		out.writeVector<int32_t>(std::vector<int32_t>(set->selection().indices().begin(), set->selection().indices().end()));
		out.write<uint32_t>(static_cast<uint32_t>(set->size()));
		for (const auto& img : set->images())
		{
			const ImageDescriptor& d = img->descriptor();
			out.write<int32_t>(static_cast<int32_t>(d.pixelType));
			for (int v : {d.width, d.height, d.slices, d.channels})
				out.write<int32_t>(v);
			out.writeMatrix(d.spacing);
			out.write<bool>(d.isMetric);
			out.write<double>(d.shift);
			out.write<double>(d.scale);
			out.write<int32_t>(img->modality());
			out.writeMatrix(img->matrix());
			// load reads this back as a 64-bit length followed by the bytes.
			out.writeBlob(img->mem()->data(), static_cast<size_t>(img->mem()->byteSize()));
		}
		if (set->hasTimestamps())
		{
			std::vector<double> times;
			for (int i = 0; i < set->size(); ++i)
				times.push_back(set->timestamp(i));
			out.writeVector(times);
		}
		return true;
	}

	// Frames are added to the set as they are read, so a failure part way leaves it partly filled;
	// nothing here rolls it back.
	bool SharedImageSetQuorvaneFilePlugin::load(uint32_t, Data* data, ByteReader& in, Progress*)
	{
		auto* set = dynamic_cast<SharedImageSet*>(data);
		if (!set)
			return false;
		const uint32_t version = in.read<uint32_t>();
		if (version != LayoutVersion && version != TimedLayoutVersion)
			in.fail(fmt::format("image set layout {} is not supported", version));
		// Read whatever the class of the set, to keep the reader in step; a plain set drops the
		// value.
		const bool useTracking = in.read<bool>();
		if (auto* tracked = dynamic_cast<TrackedSharedImageSet*>(set))
			tracked->setUseTracking(useTracking);
		const int32_t modality = in.read<int32_t>();
		if (!isModality(modality))
			in.fail(fmt::format("unknown modality {}", modality));
		// Focus and selection are stored ahead of the frames, so both are held here and applied
		// once the frames exist.
		const int32_t focus = in.read<int32_t>();
		const auto selected = in.readVector<int32_t>();
		const uint32_t frames = in.read<uint32_t>();
		// A frame takes at least 217 bytes. With 1000 bytes left, 1000 / 217 gives 4, so a count
		// of 5 is refused before the loop starts.
		if (frames > in.remaining() / MinFrameBytes)
			in.fail(fmt::format("{} frames do not fit in the {} bytes left", frames, in.remaining()));

		set->setModality(static_cast<Data::Modality>(modality));
		for (uint32_t f = 0; f < frames; ++f)
		{
			ImageDescriptor d;
			const int32_t type = in.read<int32_t>();
			if (!isValidPixelType(type))
				in.fail(fmt::format("unknown pixel type {}", type));
			d.pixelType = static_cast<PixelType>(type);
			in.read(d.width);
			in.read(d.height);
			in.read(d.slices);
			in.read(d.channels);
			d.spacing = in.readMatrix<Eigen::Vector3d>();
			in.read(d.isMetric);
			in.read(d.shift);
			in.read(d.scale);
			const int32_t frameModality = in.read<int32_t>();
			if (!isModality(frameModality))
				in.fail(fmt::format("unknown modality {}", frameModality));
			const Eigen::Matrix4d matrix = in.readMatrix<Eigen::Matrix4d>();
			if (auto problem = placementProblem(d, matrix))
				in.fail(fmt::format("frame {}: {}", f, *problem));
			const uint64_t length = in.read<uint64_t>();
			// Empty for a descriptor that has no valid size. The next test dereferences it, so it
			// relies on fail() throwing.
			const auto expected = ImageIo::checkedByteSize(d);
			if (!expected)
				in.fail(
				    fmt::format("frame {} has an invalid descriptor ({}x{}x{}, {} channels)", f, d.width, d.height, d.slices, d.channels));
			// The length has to match exactly: the buffer is made from the descriptor and filled
			// with this many bytes, so a shorter one would leave pixels unset and a longer one
			// would run past the end.
			if (length != *expected)
				in.fail(fmt::format("frame {} holds {} pixel bytes but its descriptor needs {}", f, length, *expected));
			in.require(length); // checked against what remains before allocating

			// Needs no clearing, since readBytes fills the whole buffer.
			auto mem = MemImage::create(d, MemImage::Fill::Uninitialized);
			in.readBytes(mem->data(), length);
			auto img = std::make_shared<SharedImage>(std::move(mem));
			img->setModality(static_cast<Data::Modality>(frameModality));
			img->setMatrix(matrix);
			set->add(std::move(img));
		}
		if (version == TimedLayoutVersion)
		{
			const auto times = in.readVector<double>();
			if (times.size() != frames)
				in.fail(fmt::format("{} frame times for {} frames", times.size(), frames));
			for (uint32_t f = 0; f < frames; ++f)
				set->setTimestamp(times[f], int(f));
		}
		for (int32_t i : selected)
		{
			// With 3 frames, 0 to 2 pass. The sign is tested first, as the cast would turn -1 into
			// a huge number.
			if (i < 0 || uint32_t(i) >= frames)
				in.fail(fmt::format("selected frame {} does not exist", i));
			set->selection().setSelected(i, true);
		}
		set->selection().setFocus(focus);
		return true;
	}
} // namespace Quorvane
