/*
 * Paints a ball around each finite landmark into a newly created image, as labels or as blob
 * intensities. createCompatible copies the grid, the matrix and the points out of the input data,
 * so compute works on the algorithm's own members. compute checks its settings before it
 * allocates, fixes the pixel format, then takes each point to pixel coordinates, cuts a PixelBox
 * around it and lets forEachPixel pass index and distance to the drawing code of the mode. The
 * distance test there, not the box, makes the shape round.
 */
#include "host/imaging/algorithms/LandmarksToImageAlgorithm.h"

#include "host/core/Log.h"
#include "host/imaging/SharedImageSet.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quorvane
{
	namespace
	{
		const char* const kLandmarksToImageAlgorithmCategory = "LandmarksToImageAlgorithm";

		/// The pixels within `reach` (physical units) of a point given in pixel coordinates, clamped to the grid.
		struct PixelBox
		{
			int lo[3];
			int hi[3]; // exclusive

			PixelBox(const Eigen::Vector3d& p, double reach, const ImageDescriptor& d)
			{
				const int n[3] = {d.width, d.height, d.slices};
				for (int a = 0; a < 3; ++a)
				{
					// With p = 10.3, reach 5 and spacing 2, r is 2.5: lo = ceil(7.8) = 8 and hi =
					// floor(12.8) + 1 = 13, so pixels 8 to 12 are visited. Clamping happens in
					// double, before the cast, since a far point could exceed the range of int. A
					// point far outside gets lo equal to hi, which empty() reports.
					const double r = reach / d.spacing[a];
					lo[a] = static_cast<int>(std::clamp(std::ceil(p[a] - r), 0.0, double(n[a])));
					hi[a] = static_cast<int>(std::clamp(std::floor(p[a] + r) + 1.0, 0.0, double(n[a])));
				}
			}
			bool empty() const { return lo[0] >= hi[0] || lo[1] >= hi[1] || lo[2] >= hi[2]; }
		};

		/// Calls f(index, squared physical distance) for every pixel of the box.
		template <typename F> void forEachPixel(const PixelBox& box, const Eigen::Vector3d& p, const ImageDescriptor& d, F&& f)
		{
			const Eigen::Vector3d s = d.spacing;
			for (int z = box.lo[2]; z < box.hi[2]; ++z)
			{
				const double dz = (z - p.z()) * s.z();
				for (int y = box.lo[1]; y < box.hi[1]; ++y)
				{
					const double dy = (y - p.y()) * s.y();
					for (int x = box.lo[0]; x < box.hi[0]; ++x)
					{
						const double dx = (x - p.x()) * s.x();
						// Dividing the element index of channel 0 by the channel count gives the
						// running number of the pixel, which fits both the one-channel label map
						// and the per-pixel distance table.
						f(d.index(x, y, z, 0) / uint64_t(d.channels), dx * dx + dy * dy + dz * dz);
					}
				}
			}
		}
	} // namespace

	LandmarksToImageAlgorithm::LandmarksToImageAlgorithm(const ImageDescriptor& descriptor, const Eigen::Matrix4d& worldToImage,
	                                                     std::vector<PointCloud> clouds)
	    : m_descriptor(descriptor)
	    , m_worldToImage(worldToImage)
	    , m_clouds(std::move(clouds))
	{
	}

	LandmarksToImageAlgorithm::~LandmarksToImageAlgorithm() = default;

	bool LandmarksToImageAlgorithm::createCompatible(const DataList& data, Algorithm** out)
	{
		const auto sets = data.getImages();
		const auto clouds = data.getPointClouds();
		// The sum of both counts must equal the size of the list, which refuses data of other
		// kinds.
		if (sets.size() != 1 || sets.front()->empty() || clouds.empty() || int(sets.size() + clouds.size()) != data.size())
			return false;
		if (out)
		{
			const SharedImage& frame = *sets.front()->get(-1);
			std::vector<PointCloud> copies;
			for (const PointCloud* c : clouds)
			{
				// Built from world positions, so that points() in compute needs no transform of
				// the cloud any more.
				PointCloud world(c->worldPoints());
				world.setName(c->name());
				copies.push_back(std::move(world));
			}
			*out = new LandmarksToImageAlgorithm(frame.descriptor(), frame.matrix(), std::move(copies));
		}
		return true;
	}

	void LandmarksToImageAlgorithm::compute()
	{
		start();
		const double radius = p_radius.value();
		const int mode = p_mode.value();
		if (mode != LabelMap && mode != Blobs)
		{
			fail(InvalidParameters, kLandmarksToImageAlgorithmCategory, fmt::format("Unknown drawing mode {}", mode));
			return;
		}
		// The negated comparison also refuses NaN, for which every comparison is false.
		if (!(radius > 0.0) || !std::isfinite(radius))
		{
			fail(InvalidParameters, kLandmarksToImageAlgorithmCategory, fmt::format("The blob radius must be positive, got {}", radius));
			return;
		}
		// PixelBox divides by the spacing, so each component has to be above 0.
		if (m_descriptor.numberOfPixels() == 0 || !(m_descriptor.spacing.array() > 0.0).all())
		{
			fail(IncompatibleInput, kLandmarksToImageAlgorithmCategory, "The target grid is empty");
			return;
		}

		// Shift 0 and scale 1 make the stored numbers the intensities, whatever mapping the input
		// frame had.
		ImageDescriptor d = m_descriptor;
		d.shift = 0.0;
		d.scale = 1.0;
		const int clouds = static_cast<int>(m_clouds.size());
		if (mode == Blobs)
		{
			d.pixelType = PixelType::Float;
			d.channels = std::max(1, clouds);
		}
		else
		{
			// Label 0 is background, so 255 clouds use 1 to 255 and still fit a byte; the 256th
			// needs 16 bits.
			d.pixelType = clouds > 255 ? PixelType::UShort : PixelType::UByte;
			d.channels = 1;
		}
		auto image = std::make_shared<SharedImage>(MemImage::create(d));
		image->setMatrix(m_worldToImage);
		if (mode == LabelMap)
			image->setModality(Data::LABEL);
		d = image->descriptor();

		// Taken from the image after setMatrix, so it reflects the placement of the output.
		const Eigen::Matrix4d worldToPixel = image->pixelToWorldMatrix().inverse();
		const bool sharp = p_sharpBlobs.value();
		// At 3 radii a soft blob has fallen to exp(-4.5), about 0.011, and is cut off there.
		const double reach = mode == Blobs && !sharp ? 3.0 * radius : radius;
		const double r2 = radius * radius;
		const double reach2 = reach * reach;
		int skipped = 0;
		// Label map of several clouds: the squared distance of the nearest point drawn so far. With one cloud every
		// point draws the same label, so no distances are kept (a volume's worth of them costs more than the drawing).
		std::vector<double> nearest;
		// An empty table later means that no distances are compared. Infinity lets the first point
		// that reaches a pixel win.
		if (mode == LabelMap && clouds > 1)
			nearest.assign(d.numberOfPixels(), std::numeric_limits<double>::infinity());
		void* const pixels = image->mem()->data();

		for (int k = 0; k < clouds; ++k)
		{
			for (const Eigen::Vector3d& world : m_clouds[size_t(k)].points())
			{
				if (!world.allFinite())
				{
					++skipped;
					continue;
				}
				const Eigen::Vector3d p = (worldToPixel * world.homogeneous()).head<3>();
				const PixelBox box(p, reach, d);
				if (box.empty())
					continue;
				if (mode == Blobs)
				{
					float* px = static_cast<float*>(pixels);
					const int c = d.channels;
					forEachPixel(box, p, d,
					             [&](uint64_t i, double dist2)
					             {
						             // The corners of the box lie farther away than the reach.
						             if (dist2 > reach2)
							             return;
						             // With radius 5, a pixel at distance 5 gets exp(-0.5 * 25 /
						             // 25), about 0.61, and the centre gets 1.
						             const float v = sharp ? 1.0f : static_cast<float>(std::exp(-0.5 * dist2 / r2));
						             float& target = px[i * uint64_t(c) + uint64_t(k)];
						             target = std::max(target, v);
					             });
				}
				else
				{
					forEachPixel(box, p, d,
					             [&](uint64_t i, double dist2)
					             {
						             if (dist2 > r2)
							             return;
						             if (!nearest.empty())
						             {
							             // On equal distances the label already drawn stays, so
							             // the earlier cloud wins a tie.
							             if (dist2 >= nearest[i])
								             return;
							             nearest[i] = dist2;
						             }
						             // The pointer type must match the pixel type chosen from the
						             // cloud count above. Labels stop at 65535, which all clouds
						             // from that number on share.
						             if (d.pixelType == PixelType::UByte)
							             static_cast<uint8_t*>(pixels)[i] = static_cast<uint8_t>(k + 1);
						             else
							             static_cast<uint16_t*>(pixels)[i] = static_cast<uint16_t>(std::min(k + 1, 65535));
					             });
				}
			}
		}
		if (skipped)
			QV_LOG_WARN(kLandmarksToImageAlgorithmCategory, "Skipped {} points without finite coordinates", skipped);
		auto output = std::make_unique<SharedImageSet>(image);
		if (mode == LabelMap)
			output->setModality(Data::LABEL);
		succeed(std::move(output));
	}

} // namespace Quorvane
