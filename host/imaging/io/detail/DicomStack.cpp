#include "host/imaging/io/detail/DicomStack.h"

#include "host/core/Log.h"
#include "host/imaging/SharedImage.h"
#include "host/imaging/io/ImageIoUtils.h"
#include "host/imaging/io/detail/DicomDcmtk.h"
#include "host/imaging/io/detail/SliceStack.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Quorvane::DicomReader
{
	namespace
	{
		/// Copies one frame into place: bits outside the stored ones dropped, signed values sign-extended, planar
		/// colour interleaved; when rescaled, the values become intensities of type Real.
		template <typename Raw, typename Real>
		void decodeFrame(const Raw* in, const PixelFormat& p, void* out, bool rescaled, double slope, double intercept)
		{
			using Signed = std::make_signed_t<Raw>;
			const uint64_t pixels = uint64_t(p.rows) * uint64_t(p.columns);
			const uint32_t mask = p.bitsStored >= 32 ? 0xffffffffu : (1u << p.bitsStored) - 1u;
			const uint32_t signBit = 1u << (p.bitsStored - 1);
			auto stored = [&](uint64_t i, int c)
			{
				if (p.sharedChroma) // Y0 Y1 Cb Cr for each pair of pixels
					return uint32_t(in[(i / 2) * 4 + (c == 0 ? i % 2 : uint64_t(c) + 1)]) >> p.shift & mask;
				return uint32_t(in[p.planar ? uint64_t(c) * pixels + i : i * uint64_t(p.samples) + uint64_t(c)]) >> p.shift & mask;
			};
			for (uint64_t i = 0; i < pixels; ++i)
			{
				uint32_t rgb[3] = {};
				if (p.ybr)
				{
					// Full-range luminance and chrominance, turned to RGB as the colour model defines them; rounded, and
					// clipped to the 8 bits they are given in.
					const double y = stored(i, 0), cb = double(stored(i, 1)) - 128.0, cr = double(stored(i, 2)) - 128.0;
					const double values[3] = {y + 1.402 * cr, y - 0.114 * 1.772 / 0.587 * cb - 0.299 * 1.402 / 0.587 * cr, y + 1.772 * cb};
					for (int c = 0; c < 3; ++c)
						rgb[c] = uint32_t(std::clamp(std::floor(values[c] + 0.5), 0.0, 255.0));
				}
				for (int c = 0; c < p.samples; ++c)
				{
					const uint64_t to = i * uint64_t(p.samples) + uint64_t(c);
					const uint32_t bits = p.ybr ? rgb[c] : stored(i, c);
					const int64_t value = p.isSigned && (bits & signBit) ? int64_t(bits) - int64_t(mask) - 1 : int64_t(bits);
					if (rescaled)
						static_cast<Real*>(out)[to] = static_cast<Real>(double(value) * slope + intercept);
					else if (p.isSigned)
						static_cast<Signed*>(out)[to] = static_cast<Signed>(value);
					else
						static_cast<Raw*>(out)[to] = static_cast<Raw>(value);
				}
			}
		}

		/// `rescaled` writes values of the format's rescaledPixelType.
		void decodeInto(const DicomFile& f, const Slice& s, void* out, bool rescaled)
		{
			const FrameGeometry& g = s.geometry;
			if (f.format.bitsAllocated == 8)
				decodeFrame<uint8_t, float>(static_cast<const uint8_t*>(s.pixels), f.format, out, rescaled, g.slope, g.intercept);
			else if (f.format.bitsAllocated == 16)
				decodeFrame<uint16_t, float>(static_cast<const uint16_t*>(s.pixels), f.format, out, rescaled, g.slope, g.intercept);
			else
				decodeFrame<uint32_t, double>(static_cast<const uint32_t*>(s.pixels), f.format, out, rescaled, g.slope, g.intercept);
		}

		bool nearlyEqual(const Eigen::VectorXd& a, const Eigen::VectorXd& b, double tolerance)
		{
			return (a - b).cwiseAbs().maxCoeff() <= tolerance;
		}

		/// A slice as messages name it: "slice 'a.dcm'", or "frame 3" of a multi-frame file.
		std::string sliceName(const Slice& s)
		{
			return s.frame ? fmt::format("frame {}", s.frame) : fmt::format("slice '{}'", s.file);
		}

		std::string orientationText(const std::optional<std::pair<Eigen::Vector3d, Eigen::Vector3d>>& o)
		{
			if (!o)
				return "no ImageOrientationPatient";
			return fmt::format("rows along ({:g}, {:g}, {:g}) and columns along ({:g}, {:g}, {:g})", o->first.x(), o->first.y(),
			                   o->first.z(), o->second.x(), o->second.y(), o->second.z());
		}

		/// Stacks 2-D frames of one format into an image along the normal of their orientation. `format` gives the
		/// pixel layout; `reference` names the file or series in messages.
		/// The directions of a stack's rows, columns and slices, and the pixel spacing, where its slices agree on
		/// orientation and pixel spacing.
		struct StackAxes
		{
			Eigen::Vector3d row = Eigen::Vector3d::UnitX();
			Eigen::Vector3d column = Eigen::Vector3d::UnitY();
			Eigen::Vector3d normal = Eigen::Vector3d::UnitZ();
			Eigen::Vector2d spacing = Eigen::Vector2d::Ones(); ///< along x (columns), along y (rows)
		};

		StackAxes axesOf(const std::vector<Slice>& slices, const std::string& reference)
		{
			Eigen::Vector3d row = Eigen::Vector3d::UnitX(), column = Eigen::Vector3d::UnitY();
			if (const auto& o = slices.front().geometry.orientation)
			{
				row = o->first;
				column = o->second;
				if (row.norm() < 1e-6 || column.norm() < 1e-6 || std::abs(row.normalized().dot(column.normalized())) > 1e-3)
					fail(reference, "ImageOrientationPatient does not give two orthogonal directions");
				row.normalize();
				column.normalize();
			}
			const Eigen::Vector3d normal = row.cross(column);
			const Slice front = slices.front();
			for (const Slice& s : slices)
			{
				const auto& o = s.geometry.orientation;
				const bool sameOrientation =
				    o ? nearlyEqual(o->first.normalized(), row, 1e-4) && nearlyEqual(o->second.normalized(), column, 1e-4)
				      : !front.geometry.orientation;
				if (!sameOrientation)
					fail(reference, fmt::format("its slices differ in orientation: its {} has {}, its {} has {}", sliceName(s),
					                            orientationText(o), sliceName(front), orientationText(front.geometry.orientation)));
				if (!nearlyEqual(s.geometry.spacing, front.geometry.spacing, 1e-6 * std::max(1.0, s.geometry.spacing.maxCoeff())))
					fail(reference,
					     fmt::format("its slices differ in pixel spacing: its {} has PixelSpacing {:g}\\{:g}, its {} has {:g}\\{:g}",
					                 sliceName(s), s.geometry.spacing.y(), s.geometry.spacing.x(), sliceName(front),
					                 front.geometry.spacing.y(), front.geometry.spacing.x()));
			}
			return {row, column, normal, slices.front().geometry.spacing};
		}

		/// The slices in their order along the normal, and the spacing between them: by their positions, or as the
		/// attributes give it for a slice alone.
		double stackInOrder(std::vector<Slice>& slices, const Eigen::Vector3d& normal, const DicomFile& format,
		                    const std::string& reference)
		{
			const Slice front = slices.front();
			double sliceSpacing = format.sliceSpacing.value_or(1.0);
			bool spacingFromPositions = false;
			// A slice without a position has no place among others: its InstanceNumber says an order, not where it
			// lies, and a guess would give the whole volume a geometry the files do not have. Alone it stands at the
			// origin, as a single image.
			const auto unplaced = [](const Slice& s) { return !s.geometry.position; };
			const auto firstUnplaced = std::find_if(slices.begin(), slices.end(), unplaced);
			if (slices.size() > 1 && firstUnplaced != slices.end())
			{
				const auto others = std::count_if(firstUnplaced + 1, slices.end(), unplaced);
				fail(reference, others == 0
				                    ? fmt::format("its slice '{}' has no ImagePositionPatient, so its place in the series is unknown",
				                                  firstUnplaced->file)
				                    : fmt::format("its slices '{}' and {} more have no ImagePositionPatient, so their places in the "
				                                  "series are unknown",
				                                  firstUnplaced->file, others));
			}
			if (firstUnplaced == slices.end())
			{
				std::vector<Eigen::Vector3d> positions;
				std::vector<std::string> names;
				for (const Slice& s : slices)
				{
					positions.push_back(*s.geometry.position);
					names.push_back(s.frame ? std::to_string(s.frame) : "'" + s.file + "'");
				}
				ImageIo::SliceStack stack;
				try
				{
					stack = ImageIo::stackSlices(positions, normal, front.frame ? "frame" : "slice", names);
				}
				catch (const std::invalid_argument& e)
				{
					fail(reference, e.what());
				}
				std::vector<Slice> stacked;
				for (size_t i : stack.order)
					stacked.push_back(slices[i]);
				slices = std::move(stacked);
				if (slices.size() > 1)
				{
					sliceSpacing = stack.spacing;
					spacingFromPositions = true;
				}
			}
			if (!spacingFromPositions && !(sliceSpacing > 0.0))
			{
				QV_LOG_WARN(kDicomCategory, "DICOM '{}': the slice spacing {} mm given by {} is not positive; 1 mm is assumed", reference,
				            sliceSpacing, format.sliceSpacingSource);
				sliceSpacing = 1.0;
			}
			return sliceSpacing;
		}

		/// The volume's descriptor: the stored type with the slices' common rescale as its intensity mapping, or
		/// values of the rescaled type where the slices disagree on it.
		ImageDescriptor volumeDescriptor(const PixelFormat& p, const std::vector<Slice>& slices, const Eigen::Vector2d& spacing,
		                                 double sliceSpacing, const std::string& reference)
		{
			const FrameGeometry& first = slices.front().geometry;
			const bool commonRescale =
			    std::all_of(slices.begin(), slices.end(),
			                [&](const Slice& s) { return s.geometry.slope == first.slope && s.geometry.intercept == first.intercept; });
			if (commonRescale && first.slope == 0.0)
				fail(reference, "its rescale slope is 0");

			ImageDescriptor d(commonRescale ? p.pixelType() : p.rescaledPixelType(), p.columns, p.rows, int(slices.size()), p.samples);
			d.setSpacing(Eigen::Vector3d(spacing.x(), spacing.y(), sliceSpacing));
			if (commonRescale)
			{
				// value = stored · slope + intercept = stored / scale − shift
				d.scale = 1.0 / first.slope;
				d.shift = -first.intercept;
			}
			if (!ImageIo::checkedByteSize(d))
				fail(reference, "its image size is too large");
			return d;
		}

		/// Whether the descriptor holds the slices' values as they are stored, with the common rescale as its mapping.
		bool keepsStored(const ImageDescriptor& d, const PixelFormat& p)
		{
			return d.pixelType == p.pixelType();
		}

		/// Every slice decoded into its place in the volume.
		std::unique_ptr<MemImage> decodeSlices(const DicomFile& format, const std::vector<Slice>& slices, const ImageDescriptor& d)
		{
			const PixelFormat& p = format.format;
			auto mem = MemImage::create(d);
			const uint64_t planeBytes = p.elementsPerFrame() * d.typeSize();
			for (size_t z = 0; z < slices.size(); ++z)
				decodeInto(format, slices[z], static_cast<uint8_t*>(mem->data()) + z * planeBytes, !keepsStored(d, p));
			return mem;
		}

		/// The image-to-world matrix of the stack: the first pixel's centre at the first slice's position.
		Eigen::Matrix4d placementOf(const StackAxes& axes, const FrameGeometry& first, const ImageDescriptor& d,
		                            const std::string& reference)
		{
			Eigen::Matrix3d m;
			m << axes.row, axes.column, axes.normal;
			const Eigen::Vector3d origin = first.position.value_or(Eigen::Vector3d::Zero());
			const Eigen::Vector3d halfExtent = 0.5 * (d.dimensions().cast<double>() - Eigen::Vector3d::Ones()).cwiseProduct(d.spacing);
			Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
			toWorld.topLeftCorner<3, 3>() = m;
			toWorld.topRightCorner<3, 1>() = origin + m * halfExtent;
			if (!toWorld.allFinite())
				fail(reference, "its position and spacing place pixels beyond the range of finite coordinates");
			return toWorld;
		}
	} // namespace

	std::unique_ptr<SharedImage> assemble(const DicomFile& format, std::vector<Slice> slices, const std::string& reference)
	{
		const StackAxes axes = axesOf(slices, reference);
		const double sliceSpacing = stackInOrder(slices, axes.normal, format, reference);
		const ImageDescriptor d = volumeDescriptor(format.format, slices, axes.spacing, sliceSpacing, reference);
		const Eigen::Matrix4d toWorld = placementOf(axes, slices.front().geometry, d, reference);
		auto image = std::make_unique<SharedImage>(decodeSlices(format, slices, d));
		image->setMatrixToWorld(toWorld);
		image->setModality(format.modality);
		return image;
	}
} // namespace Quorvane::DicomReader
