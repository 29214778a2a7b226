/*
 * Converts between the two ways a frame can hold pixels, as stored numbers under a shift and scale
 * or as the values themselves, and checks and words what image headers can express about
 * placement, spacing and data file names. Conversions that may change the pixel type first survey
 * the range of the pixels, then pick a type that loses nothing, then rewrite into a new frame or
 * in place. Frames of one set are surveyed together so that they end in one type. The checks
 * return a message, or nothing when all is well, and leave it to the caller to refuse or warn.
 */
#include "host/imaging/io/ImageIoUtils.h"

#include "host/files/Filesystem.h"
#include "host/imaging/ChannelKindComponent.h"
#include "host/imaging/PixelRows.h"
#include "host/imaging/SharedImageSet.h"

#include <Eigen/Dense>
#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

namespace Quorvane
{
	namespace ImageIo
	{
		namespace
		{
			// Distance from the first pixel centre to the middle of the grid along each axis. It
			// counts the gaps between pixels, not the pixels: 512 columns spaced 0.5 apart give
			// 0.5 · 511 · 0.5 = 127.75, and a single slice gives 0.
			Eigen::Vector3d halfExtentOf(const ImageDescriptor& d)
			{
				return 0.5 * (d.dimensions().cast<double>() - Eigen::Vector3d::Ones()).cwiseProduct(d.spacing);
			}

			/// The lowest and highest value of a pixel type.
			std::pair<double, double> rangeOf(PixelType t)
			{
				// lowest() rather than min(), which for floating-point types is the smallest
				// positive value instead of the most negative one.
				return dispatchPixelType(t, [](auto v)
				                         { return std::make_pair(double(std::numeric_limits<decltype(v)>::lowest()),
				                                                 double(std::numeric_limits<decltype(v)>::max())); });
			}

			/// The narrowest integer type that holds every whole number of [lo, hi], or nothing.
			std::optional<PixelType> integerTypeHolding(double lo, double hi)
			{
				// The order decides the result: sizes ascend, and the unsigned type of a size
				// comes before the signed one. So 0 to 200 gives UByte, −1 to 100 gives Byte, and
				// −1 to 200 fits neither and gives Short. The untouched range of a survey that saw
				// no pixels (lo infinite, hi minus infinite) passes the first test and gives
				// UByte.
				for (PixelType t : {PixelType::UByte, PixelType::Byte, PixelType::UShort, PixelType::Short, PixelType::UInt, PixelType::Int})
					if (rangeOf(t).first <= lo && hi <= rangeOf(t).second)
						return t;
				return std::nullopt;
			}

			/// Elements of a frame taken at once by the conversions: a row's worth, converted in double on the stack.
			constexpr uint64_t kChunk = 4096;

			/// What the values of the frames are: whether all are whole numbers, whether each is a float, their range.
			struct ValueSurvey
			{
				// The starting values are neutral: both flags can only be cleared, and the first
				// number seen replaces both infinities.
				bool whole = true;
				bool asFloat = true;
				double lo = std::numeric_limits<double>::infinity();
				double hi = -std::numeric_limits<double>::infinity();
			};

			ValueSurvey surveyValues(const std::vector<const MemImage*>& frames)
			{
				ValueSurvey all;
				for (const MemImage* mem : frames)
				{
					const ImageDescriptor& d = mem->descriptor();
					const uint64_t n = mem->numberOfElements();
					// Rounded up, so that a partial last chunk is counted: 10000 elements make 3
					// chunks, the last of 10000 − 8192 = 1808.
					const int64_t chunks = int64_t((n + kChunk - 1) / kChunk);
					const size_t elementBytes = d.typeSize();
					const auto* bytes = static_cast<const uint8_t*>(mem->data());
					bool whole = true, asFloat = true;
					// The range starts from that of the frames before. An OpenMP reduction
					// combines its result with the variable's value ahead of the loop, so lo and
					// hi come out covering all frames so far and can be assigned back below, while
					// the flags start afresh and are joined with &&.
					double lo = all.lo, hi = all.hi;
#pragma omp parallel for schedule(static) reduction(&& : whole, asFloat) reduction(min : lo) reduction(max : hi) if (chunks > 16)
					for (int64_t c = 0; c < chunks; ++c)
					{
						double values[kChunk];
						const uint64_t from = uint64_t(c) * kChunk, count = std::min(kChunk, n - from);
						PixelRows::load(d.pixelType, bytes + from * elementBytes, size_t(count), values, d.shift, d.scale, false);
						for (uint64_t i = 0; i < count; ++i)
						{
							const double v = values[i];
							// NaN and the infinities are not whole, which keeps them away from the
							// integer types, as those cannot hold them.
							whole = whole && std::isfinite(v) && v == std::trunc(v);
							// A value passes when the trip through float brings it back unchanged:
							// 0.5 does, the double 0.1 does not. NaN never equals itself, so it is
							// let through explicitly.
							asFloat = asFloat && (std::isnan(v) || double(float(v)) == v);
							// The argument order matters for NaN: std::min and std::max return
							// their first argument when the comparison is false, so a NaN leaves
							// lo and hi as they were.
							lo = std::min(lo, v);
							hi = std::max(hi, v);
						}
					}
					all.whole = all.whole && whole;
					all.asFloat = all.asFloat && asFloat;
					all.lo = lo;
					all.hi = hi;
				}
				return all;
			}

			/// The type of a same size as `stored`, of integers, that holds every whole number of [lo, hi]: `stored`
			/// itself where it does.
			std::optional<PixelType> sameSizeIntegerType(PixelType stored, double lo, double hi)
			{
				// The counterpart of the same width and other signedness. The default case serves
				// Int; callers pass integer types only.
				const PixelType other = [&]
				{
					switch (stored)
					{
					case PixelType::UByte:
						return PixelType::Byte;
					case PixelType::Byte:
						return PixelType::UByte;
					case PixelType::UShort:
						return PixelType::Short;
					case PixelType::Short:
						return PixelType::UShort;
					case PixelType::UInt:
						return PixelType::Int;
					default:
						return PixelType::UInt;
					}
				}();
				// The stored type is tried first, so signedness changes only where it must. Stored
				// 0 to 4095 with an offset of 1024 are values from −1024 to 3071: UShort fails at
				// the low end, Short holds them.
				for (PixelType t : {stored, other})
					if (rangeOf(t).first <= lo && hi <= rangeOf(t).second)
						return t;
				return std::nullopt;
			}

			/// The lowest and the highest of `n` stored values: vectorised over chunks, the chunks on the cores given
			/// (minima and maxima are exact in any order).
			template <typename In> std::pair<In, In> storedRange(const In* p, int64_t n)
			{
				constexpr int64_t chunk = int64_t(1) << 16;
				const int64_t chunks = (n + chunk - 1) / chunk;
				// With no elements these limits come back as they are, the low one above the high
				// one. Merged with the range of another frame of the same type they change
				// nothing.
				In lo = std::numeric_limits<In>::max(), hi = std::numeric_limits<In>::lowest();
#pragma omp parallel for schedule(static) reduction(min : lo) reduction(max : hi) if (chunks > 16)
				for (int64_t c = 0; c < chunks; ++c)
				{
					const In* q = p + c * chunk;
					const int64_t m = std::min(chunk, n - c * chunk);
					// Each chunk keeps its own minimum and maximum for the vectorised loop and
					// joins them to the thread's pair once, at its end.
					In l = std::numeric_limits<In>::max(), h = std::numeric_limits<In>::lowest();
#pragma omp simd reduction(min : l) reduction(max : h)
					for (int64_t i = 0; i < m; ++i)
					{
						l = q[i] < l ? q[i] : l;
						h = q[i] > h ? q[i] : h;
					}
					lo = std::min(lo, l);
					hi = std::max(hi, h);
				}
				return {lo, hi};
			}

			/// Each stored value turned into its value in place, stored · factor − offset, computed in `Int`: the same
			/// element is read, then written, as a signed and an unsigned variant of one integer type may alias.
			template <typename In, typename Out, typename Int> void toValuesInPlace(In* data, int64_t n, Int factor, Int offset)
			{
				// In and Out must have the same size: each result then lands exactly on the
				// element it was made from, and no element still to be read is overwritten. `Int`
				// must be wide enough for the product and the difference, which the caller decides
				// from the range.
				Out* out = reinterpret_cast<Out*>(data);
#pragma omp parallel for simd schedule(static) if (n > int64_t(1) << 20)
				for (int64_t i = 0; i < n; ++i)
					out[i] = Out(Int(data[i]) * factor - offset);
			}

			/// Each value a reader wrote in place of its stored value, stored · factor − offset in the bits of the
			/// stored type, given back its stored value: (value + offset) · factor, as the factor is 1 or −1. Exact in
			/// the arithmetic of the type's bits, whatever the values were.
			template <typename In> void toStoredInPlace(In* data, int64_t n, const WholeValueMapping& mapping)
			{
				using Bits = std::make_unsigned_t<In>;
				Bits* bits = reinterpret_cast<Bits*>(data);
				// Unsigned arithmetic wraps instead of overflowing, and the cast to Bits keeps the
				// low bits, which is all the inverse needs. In 16 bits a stored 24 with offset
				// 1024 was written as −1000, whose bits read 64536; 64536 + 1024 = 65560, which is
				// 24 modulo 65536. A factor of −1 becomes all ones and still multiplies as −1.
				const uint64_t factor = uint64_t(mapping.factor), offset = uint64_t(mapping.offset);
#pragma omp parallel for simd schedule(static) if (n > int64_t(1) << 20)
				for (int64_t i = 0; i < n; ++i)
					bits[i] = Bits((uint64_t(bits[i]) + offset) * factor);
			}

			/// A frame a reader wrote the values of given back its stored values.
			void toStoredInPlace(MemImage& frame)
			{
				// The mapping is taken from this frame's own descriptor, so frames of differing
				// mappings can be restored one after another. The descriptor must have a
				// whole-value mapping, since the optional is dereferenced unchecked; a frame
				// flagged valuesWritten has one by that flag's definition.
				dispatchPixelType(frame.descriptor().pixelType,
				                  [&](auto tag)
				                  {
					                  using In = decltype(tag);
					                  if constexpr (std::is_integral_v<In>)
						                  toStoredInPlace(static_cast<In*>(frame.data()), int64_t(frame.numberOfElements()),
						                                  *wholeValueMapping(frame.descriptor()));
				                  });
			}

			/// Whether frames may hold their values in place of the stored ones: of one pixel type and mapping, which
			/// makes whole numbers of integers.
			bool mayHoldValues(const std::vector<std::unique_ptr<MemImage>>& frames)
			{
				if (frames.empty())
					return false;
				const ImageDescriptor& first = frames.front()->descriptor();
				const bool oneKind =
				    std::all_of(frames.begin(), frames.end(),
				                [&](const std::unique_ptr<MemImage>& m)
				                {
					                const ImageDescriptor& d = m->descriptor();
					                return d.pixelType == first.pixelType && d.shift == first.shift && d.scale == first.scale;
				                });
				// The first frame can answer for the rest because all share its type, shift and
				// scale. Frames without a mapping are left out, as their pixels are the values
				// already.
				return oneKind && !first.storesValues() && wholeValueMapping(first);
			}

			/// holdValuesInPlace of frames of an integer type whose mapping makes whole numbers, their stored values'
			/// range found: each frame written as values takes its type, or gets its stored values back.
			template <typename In>
			void holdWholeValues(std::vector<std::unique_ptr<MemImage>>& frames, const std::vector<StoredValues>& found)
			{
				// A copy: retyping the first frame below replaces the image that holds its descriptor.
				const ImageDescriptor first = frames.front()->descriptor();
				// The stored values' range gives the values' range: the mapping is monotonic.
				StoredValues all;
				// `found` holds ranges of stored values even for frames whose buffer was already
				// overwritten with values, so all entries can be merged and mapped alike.
				for (const StoredValues& f : found)
					all.add(f);
				const double slope = 1.0 / first.scale;
				// A negative scale turns the range round, so a and b are put in order by min and
				// max below. A merged range still at its initial infinities fits no type, and the
				// frames then keep their stored values.
				const double a = all.lo * slope - first.shift, b = all.hi * slope - first.shift;
				const std::optional<PixelType> type = sameSizeIntegerType(first.pixelType, std::min(a, b), std::max(a, b));
				// The values need their mapping: stored 0 to 65535 with offset 1024 reach from
				// −1024 to 64511, which neither 16-bit type holds. Frames written ahead as values
				// must be undone here, or their descriptors would apply the mapping a second time.
				if (!type)
				{
					for (size_t i = 0; i < frames.size(); ++i)
						if (found[i].valuesWritten)
							toStoredInPlace(*frames[i]);
					return;
				}
				// 32 bits hold the products where they stay well inside them; else 64.
				const double reach = std::max({std::abs(all.lo * slope), std::abs(all.hi * slope), std::abs(first.shift)});
				const bool narrow = sizeof(In) <= 2 && reach < std::ldexp(1.0, 30);
				dispatchPixelType(*type,
				                  [&](auto outTag)
				                  {
					                  using Out = decltype(outTag);
					                  // The dispatch compiles this body for each pixel type, and
					                  // the condition drops those that cannot share the buffer.
					                  // The type chosen above is an integer of the stored size, so
					                  // the branch taken at run time is one that was kept.
					                  if constexpr (sizeof(Out) == sizeof(In) && std::is_integral_v<Out>)
						                  for (size_t i = 0; i < frames.size(); ++i)
						                  {
							                  std::unique_ptr<MemImage>& m = frames[i];
							                  In* data = static_cast<In*>(m->data());
							                  const int64_t n = int64_t(m->numberOfElements());
							                  // A frame written as values holds the bits of them already.
							                  if (!found[i].valuesWritten && narrow)
								                  toValuesInPlace<In, Out, int32_t>(data, n, int32_t(slope), int32_t(first.shift));
							                  else if (!found[i].valuesWritten)
								                  toValuesInPlace<In, Out, int64_t>(data, n, int64_t(slope), int64_t(first.shift));
							                  // The descriptor is copied before the image is moved
							                  // from, and its mapping is reset to shift 0 and
							                  // scale 1 because the buffer now holds the values
							                  // themselves. Pixel type and mapping have to change
							                  // together with the bits.
							                  ImageDescriptor d = m->descriptor();
							                  d.pixelType = *type;
							                  d.shift = 0.0;
							                  d.scale = 1.0;
							                  m = MemImage::retyped(std::move(m), d);
						                  }
				                  });
			}
		} // namespace

		Eigen::Matrix4d matrixToWorldFromOrigin(const Eigen::Matrix3d& direction, const Eigen::Vector3d& origin, const ImageDescriptor& d)
		{
			Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
			m.topLeftCorner<3, 3>() = direction;
			// The columns of `direction` carry no spacing; the half extent brings it in. With 512
			// columns 0.5 apart, identity axes and an origin at x = −127.75, the translation along
			// x is 0.
			m.topRightCorner<3, 1>() = origin + direction * halfExtentOf(d);
			return m;
		}

		Eigen::Vector3d originOf(const Eigen::Matrix4d& toWorld, const ImageDescriptor& d)
		{
			// Uses the same half extent as matrixToWorldFromOrigin, so the two undo each other up
			// to rounding. A change of the centring convention has to reach both through
			// halfExtentOf.
			return toWorld.topRightCorner<3, 1>() - toWorld.topLeftCorner<3, 3>() * halfExtentOf(d);
		}

		bool isPlanar(const Eigen::Matrix4d& toWorld, const ImageDescriptor& d)
		{
			const Eigen::Matrix3d a = toWorld.topLeftCorner<3, 3>();
			// The comparisons are exact on purpose of the result: the slightest tilt, height or
			// other z spacing makes the image three-dimensional, so a 2-D file never drops one. A
			// rotation within the plane is allowed, as a(0, 1) and a(1, 0) are not tested.
			return d.slices == 1 && a(2, 0) == 0 && a(2, 1) == 0 && a(0, 2) == 0 && a(1, 2) == 0 && a(2, 2) == 1 && originOf(toWorld, d)[2] == 0 &&
			       d.spacing[2] == 1;
		}

		std::optional<std::string> placementProblem(const Eigen::Matrix4d& toWorld, const std::string& directionName)
		{
			// NaN or infinity in the direction makes the determinant non-finite too and is
			// reported as singular. What is left for the second test is chiefly the translation.
			const double det = toWorld.topLeftCorner<3, 3>().determinant();
			if (!std::isfinite(det) || std::abs(det) < 1e-12)
				return directionName + " is singular";
			if (!toWorld.allFinite())
				return std::string("the image placement is out of range");
			return std::nullopt;
		}

		void swapBytes(void* data, uint64_t elements, size_t elementSize)
		{
			auto* p = static_cast<uint8_t*>(data);
			auto each = [&](auto swapped)
			{
				using T = decltype(swapped(0));
				for (uint64_t i = 0; i < elements; ++i, p += sizeof(T))
				{
					// The copies through memcpy let the buffer lie at any alignment and hold any
					// type. `p` is shared with the lambda and moves on by one element each round.
					T v;
					std::memcpy(&v, p, sizeof(T));
					v = swapped(v);
					std::memcpy(p, &v, sizeof(T));
				}
			};
			switch (elementSize)
			{
			case 1:
				break;
			case 2:
				each([](uint16_t v) { return __builtin_bswap16(v); });
				break;
			case 4:
				each([](uint32_t v) { return __builtin_bswap32(v); });
				break;
			case 8:
				each([](uint64_t v) { return __builtin_bswap64(v); });
				break;
			default:
				for (uint64_t i = 0; i < elements; ++i, p += elementSize)
					std::reverse(p, p + elementSize);
			}
		}

		bool keptPlacementValue(double value)
		{
			// NaN fails each comparison and so is not kept. The sign plays no part, which suits
			// origins; spacings are tested for being positive elsewhere.
			const double magnitude = std::abs(value);
			return value == 0.0 || (magnitude >= MinPlacementMagnitude && magnitude <= MaxPlacementMagnitude);
		}

		std::string numberText(double value)
		{
			// fmt writes the shortest digits that read back to its argument in the argument's own
			// type, so passing the float is what shortens the text. NaN and infinities take the
			// double branch.
			const float single = static_cast<float>(value);
			return std::isfinite(value) && double(single) == value ? fmt::format("{}", single) : fmt::format("{}", value);
		}

		// The first test is written as a negated comparison so that NaN fails it along with zero
		// and negative numbers; infinity passes it and is caught by the second. `axes` may be at
		// most 3, the length of the vector.
		std::optional<std::string> spacingProblem(const Eigen::Vector3d& spacing, int axes)
		{
			// Values with every digit they need, so that one just past a limit is not shown as the limit; the limits
			// themselves are exact in their short form.
			for (int i = 0; i < axes; ++i)
				if (!(spacing[i] > 0.0))
					return fmt::format("the spacing {} of axis {} is not a positive number", numberText(spacing[i]), i);
				else if (!std::isfinite(spacing[i]))
					return fmt::format("the spacing {} of axis {} is not a finite number", numberText(spacing[i]), i);
			return std::nullopt;
		}

		std::optional<std::string> gridProblem(const Eigen::Vector3d& spacing, const Eigen::Vector3d& origin, const std::string& format,
		                                       int axes)
		{
			// This comes first so that zero, negative and non-finite spacings get their own
			// message. What then fails keptPlacementValue, which accepts 0, is a matter of
			// magnitude alone. The origin test is negated so that NaN is refused as well.
			if (auto problem = spacingProblem(spacing, axes))
				return problem;
			for (int i = 0; i < axes; ++i)
				if (!keptPlacementValue(spacing[i]))
					return fmt::format("the spacing {} of axis {} is out of the range {} files keep for spacings (magnitudes from {:g} "
					                   "to {:g})",
					                   numberText(spacing[i]), i, format, MinPlacementMagnitude, MaxPlacementMagnitude);
			for (int i = 0; i < axes; ++i)
				if (!(std::abs(origin[i]) <= MaxPlacementMagnitude))
					return fmt::format("the origin {} of axis {} is out of the range {} files keep for origins (magnitudes up to {:g})",
					                   numberText(origin[i]), i, format, MaxPlacementMagnitude);
			return std::nullopt;
		}

		NearestRotation nearestRotation(const Eigen::Matrix3d& direction)
		{
			// Unit columns first, so that a long axis does not pull the result towards itself.
			// With the SVD A = U·S·Vᵀ, U·Vᵀ is the nearest orthogonal matrix; its determinant is
			// not forced to +1, which is why a mirror survives.
			const Eigen::Matrix3d axes = direction.colwise().normalized();
			const Eigen::JacobiSVD<Eigen::Matrix3d> svd(axes, Eigen::ComputeFullU | Eigen::ComputeFullV);
			NearestRotation r;
			r.rotation = svd.matrixU() * svd.matrixV().transpose();
			// Measured against the direction as given, not its normalised axes, so that lost
			// scaling counts too: diag(2, 1, 1) has the identity as its rotation and moves by 1.
			r.moved = (r.rotation - direction).cwiseAbs().maxCoeff();
			return r;
		}

		std::string rotationOnlyWarning(const std::string& path, const std::string& format, double moved)
		{
			// The file's own name, wherever it is staged.
			return fmt::format("'{}' keeps the image's axes only as a rotation: {} holds no sheared or scaled directions (the direction "
			                   "moves by up to {:.3g})",
			                   Filesystem::Path(path).filename(), format, moved);
		}

		std::optional<int> symmetricMatrixRows(const SharedImageSet& set)
		{
			const ChannelKindComponent* kind = set.components().get<ChannelKindComponent>();
			// The tests run left to right, so get(0) is not reached for an empty set. The first
			// frame's channel count stands for the whole set.
			const std::optional<int> rows = kind && !set.empty() ? kind->matrixRows(set.get(0)->descriptor().channels) : std::nullopt;
			return rows && *rows >= 2 ? rows : std::nullopt;
		}

		std::string channelKindNotKept(const SharedImageSet& set, const std::string& path, const std::string& why)
		{
			// Needs a set with at least one frame and a ChannelKindComponent, as neither is
			// checked here.
			return fmt::format("'{}' keeps the {} channels of each pixel in their order, but not that they are {}: {}",
			                   Filesystem::Path(path).filename(), set.get(0)->descriptor().channels,
			                   set.components().get<ChannelKindComponent>()->describe(), why);
		}

		std::optional<std::string> dataFileProblem(const std::vector<std::string>& dataFiles, DataFileHeader header)
		{
			const bool meta = header == DataFileHeader::MetaImage;
			for (const std::string& dataFile : dataFiles)
			{
				const std::string name = Filesystem::Path(dataFile).filename();
				const char* why = nullptr;
				// An empty name has nothing to test, and skipping it keeps the name[0] lookups
				// below on a real character.
				if (name.empty())
					continue;
				// The first reason that applies is the one reported. The last two depend on the
				// format: 'a:b.raw' is refused for .nhdr but accepted for .mhd. The LIST test
				// looks at the start only and minds case, so 'list.raw' passes.
				if (name.find_first_of("\n\r") != std::string::npos)
					why = "a line break there ends the header's line";
				else if (std::strchr(" \t\f\v", name[0]))
					why = "a blank or tab at its start is dropped when it is read";
				else if (name.find('%') != std::string::npos)
					why = "a '%' there reads as a pattern of numbered files";
				else if (name.rfind("LIST", 0) == 0)
					why = "'LIST' at its start reads as a list of files";
				else if (meta && (name[0] == '=' || name[0] == ':'))
					why = "an '=' or ':' at its start is taken for the separator before it";
				else if (!meta && name.size() > 1 && name[1] == ':')
					why = "a ':' as its second character reads as a drive letter";
				if (why)
					return fmt::format("its header cannot name its data file '{}' so that it reads back ({}); write it as {}, which holds "
					                   "the pixels in the same file",
					                   name, why, meta ? ".mha" : ".nrrd");
			}
			return std::nullopt;
		}

		std::string pixelDataBeyond(const std::string& which, uint64_t found, uint64_t declared)
		{
			// `found` must not be less than `declared`: the difference is unsigned and would wrap
			// round to a huge count.
			return fmt::format("{} holds {} bytes of pixel data, {} more than the header declares ({}); they are not read", which, found,
			                   found - declared, declared);
		}

		std::string dataAfterCompressed(const std::string& which, uint64_t after, const std::string& compression)
		{
			return fmt::format("{} holds {} bytes after the end of its {} data; they are not read", which, after, compression);
		}

		std::optional<PixelType> realValueType(const std::vector<const MemImage*>& frames)
		{
			// True of an empty list as well, which therefore gives nothing. One frame with a
			// mapping is enough to have all of them surveyed, those without one included.
			if (std::all_of(frames.begin(), frames.end(), [](const MemImage* m) { return m->descriptor().storesValues(); }))
				return std::nullopt;
			const ValueSurvey values = surveyValues(frames);
			if (values.whole)
				if (const std::optional<PixelType> type = integerTypeHolding(values.lo, values.hi))
					return type;
			// Also reached by whole numbers too large for 32 bits: 5000000000 is exact in float,
			// while 4294967297 needs 33 significant bits and gives Double.
			return values.asFloat ? PixelType::Float : PixelType::Double;
		}

		std::unique_ptr<MemImage> withRealValues(const MemImage& mem, PixelType type)
		{
			const ImageDescriptor& d = mem.descriptor();
			if (d.storesValues())
				return nullptr;
			ImageDescriptor real = d;
			real.pixelType = type;
			real.shift = 0.0;
			real.scale = 1.0;
			// The buffer can start uninitialised because the chunks below cover each element once.
			// They do not overlap, so threads write without locking.
			auto out = MemImage::create(real, MemImage::Fill::Uninitialized);
			const uint64_t n = mem.numberOfElements();
			const int64_t chunks = int64_t((n + kChunk - 1) / kChunk);
			const auto* from = static_cast<const uint8_t*>(mem.data());
			auto* to = static_cast<uint8_t*>(out->data());
#pragma omp parallel for schedule(static) if (chunks > 16)
			for (int64_t c = 0; c < chunks; ++c)
			{
				double values[kChunk];
				const uint64_t at = uint64_t(c) * kChunk, count = std::min(kChunk, n - at);
				PixelRows::load(d.pixelType, from + at * d.typeSize(), size_t(count), values, d.shift, d.scale, false);
				PixelRows::store(type, values, size_t(count), to + at * real.typeSize(), 0.0, 1.0, true);
			}
			return out;
		}

		std::unique_ptr<MemImage> withRealValues(const MemImage& mem)
		{
			const std::optional<PixelType> type = realValueType({&mem});
			return type ? withRealValues(mem, *type) : nullptr;
		}

		std::optional<std::vector<std::unique_ptr<MemImage>>> storedUnderScaling(const std::vector<const MemImage*>& frames,
		                                                                         PixelType stored, double slope, double intercept)
		{
			std::vector<std::unique_ptr<MemImage>> out;
			for (const MemImage* mem : frames)
			{
				const ImageDescriptor& d = mem->descriptor();
				// A frame with a mapping of its own would need two scalings at once. Returning
				// here, or after a failed check, also frees the frames converted so far.
				if (!d.storesValues())
					return std::nullopt;
				ImageDescriptor held = d;
				held.pixelType = stored;
				out.push_back(MemImage::create(held, MemImage::Fill::Uninitialized));
				const uint64_t n = mem->numberOfElements();
				const int64_t chunks = int64_t((n + kChunk - 1) / kChunk);
				const auto* from = static_cast<const uint8_t*>(mem->data());
				auto* to = static_cast<uint8_t*>(out.back()->data());
				bool each = true;
				// The nearest stored value of each value, then checked to scale back to it: the inverse slope rounds.
#pragma omp parallel for schedule(static) reduction(&& : each) if (chunks > 16)
				for (int64_t c = 0; c < chunks; ++c)
				{
					double values[kChunk], back[kChunk];
					const uint64_t at = uint64_t(c) * kChunk, count = std::min(kChunk, n - at);
					uint8_t* row = to + at * held.typeSize();
					PixelRows::load(d.pixelType, from + at * d.typeSize(), size_t(count), values, 0.0, 1.0, true);
					// Storing with shift −intercept and scale 1 / slope computes (value −
					// intercept) / slope. With slope 0.5 and intercept 10, 12 is stored as 4 and
					// reads back as 12; into an integer type 12.2 gives 4.4, is stored as 4 and
					// reads back as 12, so the conversion is refused. The slope must not be 0.
					PixelRows::store(stored, values, size_t(count), row, -intercept, 1.0 / slope, false);
					PixelRows::load(stored, row, size_t(count), back, 0.0, 1.0, true);
					for (uint64_t i = 0; i < count; ++i)
					{
						const double value = back[i] * slope + intercept;
						each = each && (value == values[i] || (std::isnan(value) && std::isnan(values[i])));
					}
				}
				if (!each)
					return std::nullopt;
			}
			return out;
		}

		std::optional<WholeValueMapping> wholeValueMapping(const ImageDescriptor& d)
		{
			int exponent = 0;
			// frexp gives a mantissa of exactly 0.5 for powers of two alone, and 0 for a scale of
			// 0. A scale of 0.25 is 0.5 · 2⁻¹ and becomes factor 4; a scale of 2 has exponent 2
			// and is refused, since halving odd numbers leaves fractions. The absolute value lets
			// negative scales through, and the factor keeps their sign.
			const double mantissa = std::frexp(std::abs(d.scale), &exponent);
			// Factors and offsets beyond 62 bits leave no value of any integer type within one.
			if (!isIntegerPixelType(d.pixelType) || mantissa != 0.5 || exponent > 1 || exponent < -61 || !std::isfinite(d.shift) ||
			    d.shift != std::trunc(d.shift) || std::abs(d.shift) >= std::ldexp(1.0, 62))
				return std::nullopt;
			return WholeValueMapping{int64_t(1.0 / d.scale), int64_t(d.shift)};
		}

		void holdValuesInPlace(std::vector<std::unique_ptr<MemImage>>& frames)
		{
			// Asked before the scan, so that frames which must keep their mapping are not read
			// through for nothing.
			if (!mayHoldValues(frames))
				return;
			std::vector<StoredValues> found;
			for (const std::unique_ptr<MemImage>& m : frames)
				found.push_back(dispatchPixelType(m->descriptor().pixelType,
				                                  [&](auto tag)
				                                  {
					                                  using In = decltype(tag);
					                                  StoredValues range;
					                                  if constexpr (std::is_integral_v<In>)
					                                  {
						                                  const auto [lo, hi] = storedRange(static_cast<const In*>(m->data()),
						                                                                    int64_t(m->numberOfElements()));
						                                  // Double holds each integer of up to 32 bits
						                                  // exactly, so the range loses nothing here.
						                                  // valuesWritten stays false: these buffers still
						                                  // hold stored values.
						                                  range.lo = double(lo);
						                                  range.hi = double(hi);
					                                  }
					                                  return range;
				                                  }));
			holdValuesInPlace(frames, found);
		}

		void holdValuesInPlace(std::vector<std::unique_ptr<MemImage>>& frames, const std::vector<StoredValues>& found)
		{
			// `found` must have one entry for each frame, in the same order, as it is indexed
			// alongside them. On either path each frame ends with a descriptor that matches its
			// bits: retyped without a mapping, or holding stored values under the mapping it had.
			if (mayHoldValues(frames))
				dispatchPixelType(frames.front()->descriptor().pixelType,
				                  [&](auto tag)
				                  {
					                  using In = decltype(tag);
					                  if constexpr (std::is_integral_v<In>)
						                  holdWholeValues<In>(frames, found);
				                  });
			else
				// Values written ahead of frames that keep their mapping go back to what is stored.
				for (size_t i = 0; i < frames.size(); ++i)
					if (found[i].valuesWritten)
						toStoredInPlace(*frames[i]);
		}
	} // namespace ImageIo
} // namespace Quorvane
