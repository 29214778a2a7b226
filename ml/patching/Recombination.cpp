#include "ml/patching/Recombination.h"

#include "host/core/CpuDispatch.h"
#include "host/core/Log.h"
#include "host/imagemath/ImageMath.h"
#include "host/imaging/PixelCast.h"
#include "host/imaging/SharedImageSet.h"
#include "ml/DataItem.h"
#include "ml/elements/ImageElement.h"
#include "ml/patching/FrameKernels.h"
#include "ml/support/Exceptions.h"

#include <fmt/core.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace Quorvane::ML::Patching
{
	namespace
	{
		const std::string kPrefix = "[RecombinePatchesOperation] ";

		[[noreturn]] void fail(const std::string& text)
		{
			throw OperationException(kPrefix + text);
		}

		/// The cap of a kernel expression on the device: on the GPU side it runs where its target lives, so that
		/// a target the GPU could not hold (made in memory instead) is computed on the CPU.
		ImageMath::DeviceStrategy capFor(ImageMath::DeviceStrategy device)
		{
			return device == ImageMath::CPU ? ImageMath::CPU : ImageMath::Any;
		}

		/// Divides the accumulator by the weights in place: on the GPU by a plain division; on the CPU by a
		/// multiplication with the weight's reciprocal, both in single precision (10 over a weight of 3 gives
		/// 10 · 0.333333343f = 3.33333349f, where a division gives 3.33333325f). The weight is bounded below by
		/// FLT_EPSILON: weight sums of covered pixels lie far above it and hit counts are at least 1, and an
		/// uncovered pixel (sum 0 over weight 0) comes out 0 instead of NaN.
		template <typename W> void divideByWeights(SharedImage& recombinationImage, const W& weights, ImageMath::DeviceStrategy device)
		{
			using namespace ImageMath;
			const int channels = recombinationImage.descriptor().channels;
			const auto bounded = ImageMath::max(weights.template cast<float>(), double(FLT_EPSILON));
			Array<SharedImage> values(recombinationImage);
			if (device != CPU)
				values = (values / bounded.streamChannels(channels)).capStrategy(Any);
			else
			{
				// The expression computes in double: on float operands a quotient or product rounded to float is
				// exactly the float operation's result.
				const auto reciprocal = (1.0 / bounded).template cast<float>();
				values = (values * reciprocal.streamChannels(channels)).template cast<float>().capStrategy(CPU);
			}
		}

		/// One row of divideByWeights on the CPU, in single precision: the weight of pixel i is float(w[i]) · f, bounded
		/// below by FLT_EPSILON, and each channel is multiplied by its reciprocal (+0.0 stores -0.0 as +0.0, as the
		/// pixel rule does). A product or quotient of floats computed in double and rounded once is the float
		/// operation's result, so these are the expression's numbers.
		template <typename W>
		QV_TARGET_CLONES void divideRow(float* __restrict v, const W* __restrict w, float f, size_t n, size_t channels)
		{
			auto reciprocal = [&](size_t i)
			{
				const float weight = float(w[i]) * f;
				return 1.0f / (weight < FLT_EPSILON ? FLT_EPSILON : weight);
			};
			if (channels == 1)
			{
#pragma omp simd
				for (size_t i = 0; i < n; ++i)
					v[i] = v[i] * reciprocal(i) + 0.0f;
			}
			else
				for (size_t i = 0; i < n; ++i)
				{
					const float r = reciprocal(i);
					for (size_t c = 0; c < channels; ++c)
						v[i * channels + c] = v[i * channels + c] * r + 0.0f;
				}
		}

		/// divideByWeights on the CPU for a float accumulator, rows in parallel; rowWeights(y, z) gives the weights of a
		/// row and their factor (see divideRow).
		template <typename W, typename RowWeights> void divideRowsOnCpu(SharedImage& recombinationImage, RowWeights rowWeights)
		{
			const ImageDescriptor& d = recombinationImage.descriptor();
			float* values = recombinationImage.mem()->typed<float>()->pointer();
			const size_t width = size_t(d.width), channels = size_t(d.channels);
			const int64_t rows = int64_t(d.height) * d.slices;
#pragma omp parallel for schedule(dynamic, 32) if (int64_t(width * channels) * rows >= (int64_t(1) << 16))
			for (int64_t k = 0; k < rows; ++k)
			{
				const std::pair<const W*, float> w = rowWeights(int(k % d.height), int(k / d.height));
				divideRow<W>(values + size_t(k) * width * channels, w.first, w.second, width, channels);
			}
			recombinationImage.setDirtyMem();
		}

		/// Whether the CPU loops take the division.
		bool dividesOnCpu(const SharedImage& recombinationImage, ImageMath::DeviceStrategy device)
		{
			const ImageDescriptor& d = recombinationImage.descriptor();
			return device == ImageMath::CPU && d.pixelType == PixelType::Float && d.storesValues();
		}

		/// The part of a patch's region that lies inside the target, as a block of the patch and of the target.
		struct ClippedRegion
		{
			Eigen::Vector3i patchStart = Eigen::Vector3i::Zero();
			Eigen::Vector3i targetStart = Eigen::Vector3i::Zero();
			Eigen::Vector3i size = Eigen::Vector3i::Zero();
			bool empty() const { return (size.array() < 1).any(); }
		};

		ClippedRegion clipRegion(const RegionOfInterest& roi, const Eigen::Vector3i& patchDims, const Eigen::Vector3i& targetDims)
		{
			// 64-bit arithmetic: offsets near the int range must not overflow on the way.
			using V = Eigen::Matrix<int64_t, 3, 1>;
			const V offset = roi.offset.cast<int64_t>();
			const V start = (-offset).cwiseMax(0);
			const V end = (targetDims.cast<int64_t>() - offset).cwiseMin(patchDims.cast<int64_t>().cwiseMin(roi.size.cast<int64_t>()));
			ClippedRegion r;
			if (((end - start).array() < 1).any())
				return r;
			r.patchStart = start.cast<int>();
			r.targetStart = (offset + start).cast<int>();
			r.size = (end - start).cast<int>();
			return r;
		}

		constexpr int kGeometry = ImageDescriptor::CompareDimensions | ImageDescriptor::CompareSpacing | ImageDescriptor::CompareIsMetric;

		/// Hit counts are exact in float up to 2^24.
		constexpr int64_t kMaxCountedHits = int64_t(1) << 24;

		int countTypeRank(PixelType t)
		{
			return t == PixelType::UByte ? 0 : t == PixelType::UShort ? 1 : 2;
		}

		/// The counts in a wider type, for when more patches arrive than the current type can count.
		std::shared_ptr<SharedImage> widenCounts(const SharedImage& counts, PixelType type, ImageMath::DeviceStrategy device)
		{
			ImageDescriptor d = counts.descriptor();
			d.pixelType = type;
			std::shared_ptr<SharedImage> wide = createImage(d, counts.matrixToWorld(), device);
			ImageMath::Array<SharedImage> target(*wide, true);
			target = ImageMath::Array<const SharedImage>(counts, true).capStrategy(capFor(device));
			return wide;
		}

		/// Round half away from zero on both devices (GLSL's round() leaves the direction of halves open).
		double roundForStore(double v)
		{
			return std::abs(v) < 4503599627370496.0 ? roundHalfAway(v) : v; // NaN and huge values pass to the store
		}
		std::string roundForStoreGlsl(const std::string& x)
		{
			return "(sign(" + x + ") * floor(abs(" + x + ") + 0.5))";
		}

		/// Divides the accumulator by the weights of the grid's cells, their sum being the product of one sum per
		/// axis: two small tables (x by y, and z repeated along x) read by block views that repeat them over the
		/// frame stand for the weight image. Uncovered pixels come out 0 as in normalize.
		void normalizeOnGrid(SharedImage& recombinationImage, const PatchGrid& grid, RecombineMode mode, ImageMath::DeviceStrategy device)
		{
			const ImageDescriptor& acc = recombinationImage.descriptor();
			const Eigen::Vector3i dims = acc.dimensions();
			std::vector<double> sums[3];
			for (int a = 0; a < 3; ++a)
				sums[a] = grid.axisSum(a, dims[a],
				                       [&](int length) {
					                       return mode == RecombineMode::Weighted ? axisWeights(length, acc.spacing[a])
					                                                              : std::vector<float>(size_t(std::max(length, 0)), 1.0f);
				                       });
			SharedImage plane(ImageDescriptor(PixelType::Float, dims[0], dims[1], 1, 1));
			float* xy = plane.mem()->typed<float>()->pointer();
			for (int y = 0; y < dims[1]; ++y)
				for (int x = 0; x < dims[0]; ++x)
					xy[size_t(y) * size_t(dims[0]) + size_t(x)] = static_cast<float>(sums[0][size_t(x)] * sums[1][size_t(y)]);
			plane.setDirtyMem();
			if (dividesOnCpu(recombinationImage, device))
			{
				std::vector<float> depth(sums[2].begin(), sums[2].end());
				divideRowsOnCpu<float>(recombinationImage,
				                       [&](int y, int z) { return std::make_pair(xy + size_t(y) * size_t(dims[0]), depth[size_t(z)]); });
				return;
			}
			SharedImage depth(ImageDescriptor(PixelType::Float, dims[0], 1, dims[2], 1));
			float* z = depth.mem()->typed<float>()->pointer();
			for (int k = 0; k < dims[2]; ++k)
				std::fill_n(z + size_t(k) * size_t(dims[0]), dims[0], static_cast<float>(sums[2][size_t(k)]));
			depth.setDirtyMem();

			using namespace ImageMath;
			const Eigen::Vector3i origin = Eigen::Vector3i::Zero();
			divideByWeights(recombinationImage,
			                Array<const SharedImage>(plane).block(origin, dims) * Array<const SharedImage>(depth).block(origin, dims),
			                device);
		}

		/// The weights of a patch as the kernels read them: its map image, or on the CPU its factored form
		/// (Weighted mode); neither in Default mode.
		struct PatchWeightsRef
		{
			const SharedImage* map = nullptr;
			const FactoredWeights* factored = nullptr;
		};

		/// One row of the overlap-add: t[i] += s[i] · (w[i] · f) per element, where s is the source's stored value
		/// rounded to float (1 without a source) and w[i] · f the pixel's weight in single precision (1 without
		/// weights), in double and stored by the pixel rule, as the expressions `target + source.cast<float>() *
		/// map` compute it. f is 1 for a map's row and the z factor for a factored plane's row.
		template <typename S, typename T>
		QV_WIDE_TARGET_CLONES void addRow(T* __restrict t, const S* __restrict s, const float* __restrict w, float f, size_t n,
		                                  size_t channels)
		{
			auto source = [&](size_t e)
			{
				if constexpr (std::is_void_v<S>)
					return 1.0;
				else
					return double(float(double(s[e])));
			};
			if (channels == 1 && w)
			{
#pragma omp simd
				for (size_t i = 0; i < n; ++i)
				{
					const float weight = w[i] * f;
					t[i] = pixelCast<T>(double(t[i]) + source(i) * double(weight));
				}
			}
			else if (channels == 1)
			{
#pragma omp simd
				for (size_t i = 0; i < n; ++i)
					t[i] = pixelCast<T>(double(t[i]) + source(i));
			}
			else
				for (size_t i = 0; i < n; ++i)
				{
					const float weight = w ? w[i] * f : 1.0f;
					for (size_t c = 0; c < channels; ++c)
					{
						const size_t e = i * channels + c;
						t[e] = pixelCast<T>(double(t[e]) + source(e) * double(weight));
					}
				}
		}

		/// The overlap-add of a block on the CPU: `target` (type T, `channels` channels) gains, at the block of
		/// the region, the source's stored values (type S; none: 1) at the same block of the patch, weighted.
		/// Rows go to the threads: each element is written by one, so the result does not depend on their number.
		template <typename S, typename T>
		void addBlock(const S* source, const Eigen::Vector3i& patchDims, T* target, const Eigen::Vector3i& targetDims, int channels,
		              const ClippedRegion& r, const PatchWeightsRef& weights)
		{
			const int64_t rows = int64_t(r.size[1]) * r.size[2];
			const size_t C = size_t(channels), n = size_t(r.size[0]);
			const float* map = weights.map ? weights.map->mem()->typed<float>()->pointer() : nullptr;
			const FactoredWeights* factored = weights.factored;
			constexpr int64_t kRowsAhead = 4;
			const auto targetRow = [&](int64_t k)
			{
				const int y = r.targetStart[1] + int(k % r.size[1]), z = r.targetStart[2] + int(k / r.size[1]);
				return (size_t(z) * size_t(targetDims[1]) + size_t(y)) * size_t(targetDims[0]) + size_t(r.targetStart[0]);
			};
#pragma omp parallel for schedule(dynamic, 32) if (int64_t(n) * rows * channels >= (int64_t(1) << 16))
			for (int64_t k = 0; k < rows; ++k)
			{
				const int py = r.patchStart[1] + int(k % r.size[1]), pz = r.patchStart[2] + int(k / r.size[1]);
				const size_t p = (size_t(pz) * size_t(patchDims[1]) + size_t(py)) * size_t(patchDims[0]) + size_t(r.patchStart[0]);
				// The target's rows lie far apart, too short for the hardware to foresee the next one: a row a few
				// ahead is asked for while this one is added.
				if (k + kRowsAhead < rows)
				{
					const char* ahead = reinterpret_cast<const char*>(target + targetRow(k + kRowsAhead) * C);
					for (size_t b = 0; b < n * C * sizeof(T); b += 64)
						__builtin_prefetch(ahead + b, 1);
				}
				const float* w = nullptr;
				float f = 1.0f;
				if (map)
					w = map + p;
				else if (factored)
				{
					w = factored->plane.data() + size_t(py) * size_t(factored->size[0]) + size_t(r.patchStart[0]);
					f = factored->depth[size_t(pz)];
				}
				const S* s = nullptr;
				if constexpr (!std::is_void_v<S>)
					s = source + p * C;
				addRow<S, T>(target + targetRow(k) * C, s, w, f, n, C);
			}
		}

		/// Whether the CPU kernel takes the work: the device is the CPU and every image read holds its values as
		/// stored (the accumulator and maps always do).
		bool onCpuKernel(ImageMath::DeviceStrategy device, const SharedImage& target, const PatchWeightsRef& weights)
		{
			if (device != ImageMath::CPU || !target.descriptor().storesValues())
				return false;
			return !weights.map || (weights.map->descriptor().pixelType == PixelType::Float && weights.map->descriptor().storesValues());
		}

		/// The patch's stored values (its shift and scale not applied), weighted in Weighted mode, added into the
		/// accumulator; the part of the region outside it is skipped. The inputs were checked.
		void addValues(const SharedImage& patchImage, const PatchWeightsRef& patchWeights, const RegionOfInterest& roi,
		               SharedImage& recombinationImage, RecombineMode mode, ImageMath::DeviceStrategy device)
		{
			const ClippedRegion r = clipRegion(roi, patchImage.descriptor().dimensions(), recombinationImage.descriptor().dimensions());
			if (r.empty())
				return;
			const PatchWeightsRef weights = mode == RecombineMode::Weighted ? patchWeights : PatchWeightsRef{};
			if (onCpuKernel(device, recombinationImage, weights) && recombinationImage.descriptor().pixelType == PixelType::Float)
			{
				const ImageDescriptor& pd = patchImage.descriptor();
				const MemImage& patch = *patchImage.mem();
				float* target = recombinationImage.mem()->typed<float>()->pointer();
				dispatchPixelType(storagePixelType(pd.pixelType),
				                  [&](auto tag)
				                  {
					                  using S = decltype(tag);
					                  addBlock<S, float>(static_cast<const S*>(patch.data()), pd.dimensions(), target,
					                                     recombinationImage.descriptor().dimensions(), pd.channels, r, weights);
				                  });
				recombinationImage.setDirtyMem();
				return;
			}
			using namespace ImageMath;
			const auto patch = Array<const SharedImage>(patchImage, true).block(r.patchStart, r.size).cast<float>();
			auto accumulator = Array<SharedImage>(recombinationImage).block(r.targetStart, r.size);
			if (mode == RecombineMode::Weighted)
			{
				const auto map = Array<const SharedImage>(*weights.map).block(r.patchStart, r.size);
				accumulator = (accumulator + patch * map.streamChannels(patchImage.descriptor().channels)).capStrategy(capFor(device));
			}
			else
				accumulator = (accumulator + patch).capStrategy(capFor(device));
		}

		/// The weight map (Weighted mode) or a hit (Default mode) of a patch on the region added into the weights.
		void addWeights(const PatchWeightsRef& patchWeights, const RegionOfInterest& roi, SharedImage& recombinationWeights,
		                RecombineMode mode, ImageMath::DeviceStrategy device)
		{
			const ClippedRegion r = clipRegion(roi, roi.size, recombinationWeights.descriptor().dimensions());
			if (r.empty())
				return;
			const PatchWeightsRef weights = mode == RecombineMode::Weighted ? patchWeights : PatchWeightsRef{};
			if (onCpuKernel(device, recombinationWeights, weights))
			{
				const ImageDescriptor& wd = recombinationWeights.descriptor();
				MemImage& target = *recombinationWeights.mem();
				dispatchPixelType(storagePixelType(wd.pixelType),
				                  [&](auto tag)
				                  {
					                  using T = decltype(tag);
					                  addBlock<void, T>(nullptr, roi.size, static_cast<T*>(target.data()), wd.dimensions(), 1, r, weights);
				                  });
				recombinationWeights.setDirtyMem();
				return;
			}
			using namespace ImageMath;
			auto sums = Array<SharedImage>(recombinationWeights).block(r.targetStart, r.size);
			if (mode == RecombineMode::Weighted)
				sums = (sums + Array<const SharedImage>(*weights.map).block(r.patchStart, r.size)).capStrategy(capFor(device));
			else
				sums = (sums + 1).capStrategy(capFor(device));
		}

		/// The weights of a patch of the descriptor for the mode: on the CPU in factored form (no volume is held for
		/// them), elsewhere the map image; none in Default mode.
		PatchWeightsRef weightsFor(WeightMapCache& maps, const ImageDescriptor& patch, const Eigen::Matrix4d& matrixToWorld,
		                           RecombineMode mode, ImageMath::DeviceStrategy device)
		{
			if (mode != RecombineMode::Weighted)
				return {};
			if (device == ImageMath::CPU)
				return {nullptr, &maps.factored(patch)};
			return {&maps.get(patch, matrixToWorld, device), nullptr};
		}

		/// The descriptor of a weight image for an accumulator: one channel of the type.
		ImageDescriptor weightsDescriptor(const ImageDescriptor& accumulator, PixelType type)
		{
			ImageDescriptor d = accumulator;
			d.channels = 1;
			d.pixelType = type;
			return d;
		}

		const ImageElement* imageElement(const std::shared_ptr<DataElement>& element)
		{
			return dynamic_cast<const ImageElement*>(element.get());
		}
	} // namespace

	void checkPatchInputs(const ImageDescriptor& patch, const ImageDescriptor* patchWeight, const RegionOfInterest& roi,
	                      const ImageDescriptor& recombination, const ImageDescriptor& weights, RecombineMode mode)
	{
		if (patch.dimensions() != roi.size)
			fail(fmt::format("Cannot write patch image of size [{}, {}, {}] into ROI of size [{}, {}, {}]", patch.width, patch.height,
			                 patch.slices, roi.size[0], roi.size[1], roi.size[2]));
		if ((roi.size.array() > recombination.dimensions().array()).any())
			fail("patchImage is larger than recombination image.");
		if (!recombination.isApprox(weights, kGeometry) || weights.channels != 1)
			fail("recombinationImage and recombinationWeights must have comparable descriptors.");
		if (!patch.isApprox(recombination,
		                    ImageDescriptor::CompareChannels | ImageDescriptor::CompareSpacing | ImageDescriptor::CompareIsMetric))
			fail("patchImage and recombinationImage must have same channels and spacing.");
		if (mode == RecombineMode::Weighted)
		{
			if (!patchWeight)
				fail("patchWeight must be specified in RecombineMode::Weighted.");
			// A map of another size would be read at the wrong pixels.
			if (patchWeight->dimensions() != patch.dimensions() || patchWeight->channels != 1)
				fail("patchWeight must have one channel and the dimensions of patchImage.");
		}
	}

	ImageDescriptor weightMapDescriptor(const ImageDescriptor& patch)
	{
		ImageDescriptor d = patch;
		d.channels = 1;
		d.pixelType = PixelType::Float;
		return d;
	}

	PixelType countTypeFor(int64_t hits)
	{
		if (hits <= 255)
			return PixelType::UByte;
		if (hits <= 65535)
			return PixelType::UShort;
		if (hits <= kMaxCountedHits)
			return PixelType::Float;
		fail(fmt::format("Cannot count more than {} patches on one pixel.", kMaxCountedHits));
	}

	void normalize(SharedImage& recombinationImage, const SharedImage& recombinationWeights, ImageMath::DeviceStrategy device)
	{
		const ImageDescriptor& acc = recombinationImage.descriptor();
		if (!acc.isApprox(recombinationWeights.descriptor(), kGeometry) || recombinationWeights.descriptor().channels != 1)
			fail("recombination images and weights have incompatible descriptors.");
		if (dividesOnCpu(recombinationImage, device) && recombinationWeights.descriptor().storesValues())
		{
			const MemImage& weights = *recombinationWeights.mem();
			const size_t width = size_t(acc.width), height = size_t(acc.height);
			dispatchPixelType(recombinationWeights.descriptor().pixelType,
			                  [&](auto tag)
			                  {
				                  using W = decltype(tag);
				                  const W* w = static_cast<const W*>(weights.data());
				                  divideRowsOnCpu<W>(recombinationImage, [&](int y, int z)
				                                     { return std::make_pair(w + (size_t(z) * height + size_t(y)) * width, 1.0f); });
			                  });
			return;
		}
		divideByWeights(recombinationImage, ImageMath::Array<const SharedImage>(recombinationWeights), device);
	}

	std::unique_ptr<SharedImage> castBack(SharedImage& recombinationImage, PixelType pixelType, double shift, double scale, ImageMath::DeviceStrategy device)
	{
		if (!isValidPixelType(static_cast<int>(pixelType)))
			fail(fmt::format("Cannot cast the recombined image to the pixel type {:#x}.", static_cast<int>(pixelType)));
		ImageDescriptor d = recombinationImage.descriptor();
		d.shift = shift;
		d.scale = scale;
		if (pixelType == PixelType::Float)
		{
			// The stored values already are the result: share them where they are newest, and let the
			// descriptor say what they mean.
			recombinationImage.setDescriptor(d);
			auto out = recombinationImage.isGlNewer() ? std::make_unique<SharedImage>(recombinationImage.sharedGl())
			                                          : std::make_unique<SharedImage>(recombinationImage.sharedMem());
			out->setMatrix(recombinationImage.matrix());
			return out;
		}
		d.pixelType = pixelType;
		std::unique_ptr<SharedImage> out = createImage(d, recombinationImage.matrixToWorld(), device);
		// The stored values are written as computed: the output's shift and scale only describe them.
		using namespace ImageMath;
		Array<SharedImage> target(*out, true);
		const Array<const SharedImage> values(recombinationImage);
		if (isIntegerPixelType(pixelType))
			target = unaryLambda(values, &roundForStore, &roundForStoreGlsl).capStrategy(capFor(device));
		else
			target = values.capStrategy(capFor(device));
		return out;
	}

	int64_t HitBound::add(const RegionOfInterest& roi)
	{
		int64_t meets = int64_t(m_regions.size()) + 1;
		if (meets > 255)
		{
			meets = 1;
			// In 64 bits: offset plus size must not overflow.
			const Eigen::Array<int64_t, 3, 1> begin = roi.offset.cast<int64_t>().array(), end = begin + roi.size.cast<int64_t>().array();
			for (const RegionOfInterest& r : m_regions)
			{
				const Eigen::Array<int64_t, 3, 1> b = r.offset.cast<int64_t>().array(), e = b + r.size.cast<int64_t>().array();
				meets += ((b < end).all() && (begin < e).all()) ? 1 : 0;
			}
		}
		m_regions.push_back(roi);
		m_bound = std::max(m_bound, meets);
		return m_bound;
	}

	void addPatch(const SharedImage& patch, const SharedImage* patchWeight, const RegionOfInterest& roi, SharedImage& recombination,
	              SharedImage& weights, RecombineMode mode, ImageMath::DeviceStrategy device)
	{
		checkPatchInputs(patch.descriptor(), patchWeight ? &patchWeight->descriptor() : nullptr, roi, recombination.descriptor(),
		                 weights.descriptor(), mode);
		addValues(patch, {patchWeight, nullptr}, roi, recombination, mode, device);
		addWeights({patchWeight, nullptr}, roi, weights, mode, device);
	}

	// ---- incremental recombination -------------------------------------------------------------------------------

	Recombination::Recombination(Owner owner)
	    : m_owner(std::move(owner))
	{
	}

	Recombination::~Recombination() = default;

	void Recombination::fail(const std::string& text) const
	{
		m_owner.fail(text);
		throw OperationException(text);
	}

	void Recombination::setupOnFrame(const DataItem& prediction, const SharedImageSet* referenceFrame,
	                                 const std::vector<RegionOfInterest>& plannedRegions, RecombineMode mode)
	{
		if (!referenceFrame || referenceFrame->empty())
			fail("The reference frame of the recombination holds no image.");
		const SharedImage& reference = *referenceFrame->get(-1);
		const Eigen::Vector3i frameDims = reference.descriptor().dimensions();
		if ((frameDims.array() < 2).all())
			fail("The reference frame of the recombination must be larger than one pixel.");

		// Everything is built aside and taken over at the end, so a failure leaves the previous state alone.
		auto item = std::make_unique<DataItem>(prediction.clone(DataElement::CloneOptions::ContainerOnly));
		auto weightsItem = std::make_unique<DataItem>();
		std::map<std::string, Field> fields;
		std::optional<PatchGrid> grid = PatchGrid::of(plannedRegions);
		std::map<std::string, std::vector<bool>> gridCells;
		for (const auto& [name, element] : prediction.elements())
		{
			const ImageElement* image = imageElement(element);
			if (!image)
			{
				item->set(name, element);
				continue;
			}
			const std::shared_ptr<SharedImageSet> set = image->sis();
			if (!set || set->empty())
				fail(fmt::format("The field `{}` holds no image.", name));
			const SharedImage& first = *set->get(-1);
			fields[name] = Field{first.descriptor(), first.modality()};

			ImageDescriptor accumulator = first.descriptor();
			accumulator.setDimensions(frameDims);
			accumulator.pixelType = PixelType::Float;
			accumulator.shift = 0.0;
			accumulator.scale = 1.0;

			const ImageMath::DeviceStrategy device = m_owner.deviceFor(set.get());
			if (device == ImageMath::GPU)
				m_owner.requireGpu();
			std::shared_ptr<SharedImageSet> accumulatorSet = referenceFrame->clone(SharedImageSet::CloneWithoutFrames);
			accumulatorSet->add(std::shared_ptr<SharedImage>(createImage(accumulator, reference.matrixToWorld(), device)));
			item->set(name, accumulatorSet);
			// On a grid the weights are sums per axis, made at the end: no weight image is held meanwhile.
			if (grid)
				gridCells[name].assign(grid->size(), false);
			else
			{
				const ImageDescriptor weights =
				    weightsDescriptor(accumulator, mode == RecombineMode::Weighted ? PixelType::Float : countTypeFor(1));
				weightsItem->set(name, std::make_shared<SharedImageSet>(
				                           std::shared_ptr<SharedImage>(createImage(weights, reference.matrixToWorld(), device))));
			}
		}

		m_item = std::move(item);
		m_weightsItem = std::move(weightsItem);
		m_fields = std::move(fields);
		m_hitBounds.clear();
		m_weightMaps.clear();
		m_grid = std::move(grid);
		m_gridCells = std::move(gridCells);
		m_subImages.reset();
		m_ramp.reset();
		m_mode = mode;
	}

	void Recombination::setupSubImages(const DataItem& prediction, const SubImageGrid& grid, RecombineMode mode)
	{
		auto item = std::make_unique<DataItem>(prediction.clone(DataElement::CloneOptions::ContainerOnly));
		auto weightsItem = std::make_unique<DataItem>();
		std::map<std::string, Field> fields;
		for (const auto& [name, element] : prediction.elements())
		{
			const ImageElement* image = imageElement(element);
			if (!image)
			{
				item->set(name, element);
				continue;
			}
			const std::shared_ptr<SharedImageSet> set = image->sis();
			if (!set || set->empty())
				fail(fmt::format("The field `{}` holds no image.", name));
			const SharedImage& first = *set->get(-1);
			fields[name] = Field{first.descriptor(), first.modality()};

			// Sums and weights in single precision, as the sub-images have always been averaged.
			ImageDescriptor accumulator = first.descriptor();
			accumulator.setDimensions(grid.size);
			accumulator.pixelType = PixelType::Float;
			accumulator.shift = 0.0;
			accumulator.scale = 1.0;
			std::shared_ptr<SharedImageSet> accumulatorSet = set->clone(SharedImageSet::CloneWithoutFrames);
			accumulatorSet->add(std::shared_ptr<SharedImage>(createImage(accumulator, Eigen::Matrix4d::Identity())));
			item->set(name, accumulatorSet);
			weightsItem->set(name, std::make_shared<SharedImageSet>(std::shared_ptr<SharedImage>(
			                           createImage(weightsDescriptor(accumulator, PixelType::Float), Eigen::Matrix4d::Identity()))));
		}

		m_item = std::move(item);
		m_weightsItem = std::move(weightsItem);
		m_fields = std::move(fields);
		m_hitBounds.clear();
		m_weightMaps.clear();
		m_grid.reset();
		m_gridCells.clear();
		m_subImages = grid;
		m_ramp.reset();
		m_mode = mode;
	}

	bool Recombination::weightsOnGrid(const std::string& field) const
	{
		return m_gridCells.count(field) > 0;
	}

	void Recombination::makeWeightImage(const std::string& field, ImageMath::DeviceStrategy device)
	{
		const auto cells = m_gridCells.find(field);
		if (cells == m_gridCells.end())
			return;
		const SharedImage& accumulator = *m_item->get<ImageElement>(field)->sis()->get(-1);
		std::vector<RegionOfInterest> added;
		for (size_t c = 0; c < cells->second.size(); ++c)
			if (cells->second[c])
				added.push_back(m_grid->region(int64_t(c)));

		// The regions added so far count as if each had been added with its own weights.
		HitBound& hits = m_hitBounds[field];
		int64_t bound = 1;
		for (const RegionOfInterest& r : added)
			bound = std::max(bound, hits.add(r));
		const ImageDescriptor d =
		    weightsDescriptor(accumulator.descriptor(), m_mode == RecombineMode::Weighted ? PixelType::Float : countTypeFor(bound));
		std::shared_ptr<SharedImage> weights(createImage(d, accumulator.matrixToWorld(), device));
		for (const RegionOfInterest& r : added)
		{
			ImageDescriptor patch = accumulator.descriptor();
			patch.setDimensions(r.size);
			addWeights(weightsFor(m_weightMaps, patch, accumulator.matrixToWorld(), m_mode, device), r, *weights, m_mode, device);
		}
		m_weightsItem->set(field, std::make_shared<SharedImageSet>(std::move(weights)));
		m_gridCells.erase(cells);
	}

	void Recombination::add(const DataItem& prediction, const RegionOfInterest& roi)
	{
		if (!m_item || !m_weightsItem)
			fail("Recombination image not yet initialized. Did you call `setupRecombinationOutput` before calling "
			     "`recombineSinglePatch`?");

		struct Addition
		{
			std::string field;
			std::shared_ptr<SharedImageSet> patch;
			std::shared_ptr<SharedImageSet> accumulator;
		};
		std::vector<Addition> additions;
		for (const auto& [name, element] : prediction.elements())
		{
			const ImageElement* image = imageElement(element);
			if (!image)
				continue;
			if (!m_item->contains(name))
				fail(fmt::format("The internal recombination item doesn't contain the key `{}`. Please make sure that the DataItem you "
				                 "used in `setupRecombinationOutput` contains the same keys as the one you used here.",
				                 name));
			const auto* accumulator = m_item->get<ImageElement>(name);
			const auto* weights = m_weightsItem->get<ImageElement>(name);
			if (!accumulator || (!weights && !weightsOnGrid(name)))
				fail(fmt::format("The field `{}` held no image in `setupRecombinationOutput`.", name));
			std::shared_ptr<SharedImageSet> patch = image->sis();
			const int count = patch ? patch->size() : 0;
			if (count != 1)
				fail(fmt::format("Can recombine only a single image at a time, found {} images in element `{}`", count, name));
			Addition a{name, patch, accumulator->sis()};
			const ImageDescriptor& p = a.patch->get(-1)->descriptor();
			const ImageDescriptor& acc = a.accumulator->get(-1)->descriptor();
			if (m_subImages)
			{
				if (p.dimensions() != roi.size || p.channels != acc.channels)
					fail(fmt::format("Cannot write patch image of size [{}, {}, {}] with {} channels into ROI of size [{}, {}, {}] with {}",
					                 p.width, p.height, p.slices, p.channels, roi.size[0], roi.size[1], roi.size[2], acc.channels));
			}
			else
			{
				const ImageDescriptor map = weightMapDescriptor(p);
				checkPatchInputs(p, &map, roi, acc,
				                 weights ? weights->sis()->get(-1)->descriptor() : weightsDescriptor(acc, PixelType::Float), m_mode);
			}
			additions.push_back(std::move(a));
		}

		for (Addition& a : additions)
		{
			const SharedImage& patch = *a.patch->get(-1);
			SharedImage& accumulator = *a.accumulator->get(-1);
			const std::shared_ptr<SharedImageSet> weightSet =
			    m_weightsItem->contains(a.field) ? m_weightsItem->get<ImageElement>(a.field)->sis() : nullptr;
			if (m_subImages)
			{
				addSubImage(patch, roi, accumulator, *weightSet->get(-1));
				continue;
			}
			const ImageMath::DeviceStrategy device = m_owner.deviceFor(a.patch.get());
			const PatchWeightsRef map = weightsFor(m_weightMaps, patch.descriptor(), patch.matrixToWorld(), m_mode, device);
			if (weightsOnGrid(a.field))
			{
				std::vector<bool>& cells = m_gridCells.at(a.field);
				const int64_t cell = m_grid->cellOf(roi);
				if (cell >= 0 && !cells[size_t(cell)])
				{
					cells[size_t(cell)] = true;
					addValues(patch, map, roi, accumulator, m_mode, device);
					continue;
				}
				// A region outside the plan, or a planned one again: the sums no longer factor.
				makeWeightImage(a.field, device);
			}
			const std::shared_ptr<SharedImageSet> weights = m_weightsItem->get<ImageElement>(a.field)->sis();
			if (m_mode == RecombineMode::Default)
			{
				const PixelType needed = countTypeFor(m_hitBounds[a.field].add(roi));
				const SharedImage& counts = *weights->get(-1);
				if (countTypeRank(needed) > countTypeRank(counts.descriptor().pixelType))
					weights->replace(0, widenCounts(counts, needed, device));
			}
			// The inputs were checked above.
			addValues(patch, map, roi, accumulator, m_mode, device);
			addWeights(map, roi, *weights->get(-1), m_mode, device);
		}
	}

	void Recombination::addSubImage(const SharedImage& patch, const RegionOfInterest& roi, SharedImage& accumulator, SharedImage& weights)
	{
		const ClippedRegion r = clipRegion(roi, patch.descriptor().dimensions(), accumulator.descriptor().dimensions());
		if (r.empty())
			return;
		// Each step rounds to single precision, as the float sums of sub-images always did: the product, then the sum.
		using namespace ImageMath;
		const auto values = Array<const SharedImage>(patch).block(r.patchStart, r.size).cast<float>();
		auto sums = Array<SharedImage>(accumulator).block(r.targetStart, r.size);
		auto weightSums = Array<SharedImage>(weights).block(r.targetStart, r.size);
		if (m_mode == RecombineMode::Weighted)
		{
			if (!m_ramp || m_ramp->descriptor().dimensions() != patch.descriptor().dimensions())
				m_ramp = createRampWeights(patch.descriptor().dimensions(), m_subImages->splitAxes, m_subImages->overlap);
			const auto ramp = Array<const SharedImage>(*m_ramp).block(r.patchStart, r.size);
			sums = (sums + (values * ramp.streamChannels(patch.descriptor().channels)).cast<float>()).forceCPU();
			weightSums = (weightSums + ramp).forceCPU();
		}
		else
		{
			sums = (sums + values).forceCPU();
			weightSums = (weightSums + 1).forceCPU();
		}
	}

	std::shared_ptr<SharedImage> Recombination::finalizeSubImages(const std::string& field, SharedImage& accumulator,
	                                                              const SharedImage& weights) const
	{
		const Field& f = m_fields.at(field);
		const SubImageGrid& grid = *m_subImages;
		ImageDescriptor d = f.first;
		d.spacing = grid.frame.descriptor.spacing;
		d.isMetric = grid.frame.descriptor.isMetric;
		d.setDimensions(grid.size);
		auto result = std::make_shared<SharedImage>(MemImage::create(d));
		// The mean in double, stored once through the result's shift and scale.
		using namespace ImageMath;
		const auto weightSums = Array<const SharedImage>(weights).streamChannels(d.channels);
		Array<SharedImage> target(*result);
		target = (weightSums > 0.0).select(Array<const SharedImage>(accumulator) / weightSums, 0.0).forceCPU();
		result->setMatrixToWorld(placedMatrix(grid.frame, grid.origin, d));
		result->setModality(f.modality);
		return result;
	}

	DataItem Recombination::finalize()
	{
		if (!m_item || !m_weightsItem)
			fail("Recombination image not yet initialized. Did you call `setupRecombinationOutput` before?");

		for (const auto& [name, element] : m_item->elements())
		{
			auto* image = dynamic_cast<ImageElement*>(element.get());
			if (!image)
				continue;
			const std::shared_ptr<SharedImageSet> accumulator = image->sis();
			std::shared_ptr<SharedImageSet> output = accumulator->clone(SharedImageSet::CloneWithoutFrames);
			if (m_subImages)
			{
				output->add(finalizeSubImages(name, *accumulator->get(-1), *m_weightsItem->get<ImageElement>(name)->sis()->get(-1)));
				m_weightsItem->pop(name);
				image->setSis(std::move(output));
				continue;
			}
			const ImageMath::DeviceStrategy device = m_owner.deviceFor(accumulator.get());
			const auto cells = m_gridCells.find(name);
			if (cells != m_gridCells.end() && std::find(cells->second.begin(), cells->second.end(), false) == cells->second.end())
				normalizeOnGrid(*accumulator->get(-1), *m_grid, m_mode, device);
			else
			{
				// Some planned regions never came: the sums of those that did are made the usual way.
				makeWeightImage(name, device);
				const auto* weightImages = m_weightsItem->get<ImageElement>(name);
				if (!weightImages)
					fail(fmt::format("The weights of the field `{}` are missing.", name));
				normalize(*accumulator->get(-1), *weightImages->sis()->get(-1), device);
				// The weights are done with before the cast: the accumulator and the result are all that is held.
				m_weightsItem->pop(name);
			}
			const Field& f = m_fields.at(name);
			output->add(
			    std::shared_ptr<SharedImage>(castBack(*accumulator->get(-1), f.first.pixelType, f.first.shift, f.first.scale, device)));
			image->setSis(std::move(output));
		}
		m_weightMaps.clear();
		m_hitBounds.clear();
		m_gridCells.clear();
		m_grid.reset();
		m_ramp.reset();
		return DataItem(std::move(*m_item));
	}
} // namespace Quorvane::ML::Patching
