#include "host/imaging/io/detail/DicomStack.h"

#include "host/core/Log.h"
#include "host/imaging/SharedImage.h"
#include "host/imaging/io/ImageIoUtils.h"
#include "host/imaging/io/detail/DicomDcmtk.h"
#include "host/imaging/io/detail/DicomDecoding.h"
#include "host/imaging/io/detail/SliceStack.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

namespace Quorvane::DicomReader
{
	namespace
	{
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

		/// The volume's descriptor, of the type the rescaling stage gives its values.
		ImageDescriptor volumeDescriptor(const PixelFormat& p, const VolumeValues& values, int slices, const Eigen::Vector2d& spacing,
		                                 double sliceSpacing, const std::string& reference)
		{
			ImageDescriptor d(values.type, p.columns, p.rows, slices, p.samples);
			d.setSpacing(Eigen::Vector3d(spacing.x(), spacing.y(), sliceSpacing));
			if (values.kind == VolumeValues::Kind::Stored)
			{
				d.scale = values.scale;
				d.shift = values.shift;
			}
			if (!ImageIo::checkedByteSize(d))
				fail(reference, "its image size is too large");
			return d;
		}

		/// Every slice decoded into its plane of a volume allocated once, which nothing fills before them, with what was
		/// found of their stored values. Slices of files of their own are decoded on the cores given, each plane by one
		/// of them; what they log is handed on in the slices' order, and the first slice that fails names why.
		std::unique_ptr<MemImage> decodeSlices(const std::vector<Slice>& slices, const VolumeValues& values, const ImageDescriptor& d,
		                                       ImageIo::StoredValues& found)
		{
			auto mem = MemImage::create(d, MemImage::Fill::Uninitialized);
			const uint64_t planeBytes = uint64_t(d.width) * uint64_t(d.height) * uint64_t(d.channels) * d.typeSize();
			// The frames of one file share its pixel data element, which is read from one thread.
			std::vector<const DicomFile*> sources;
			for (const Slice& s : slices)
				sources.push_back(s.source);
			std::sort(sources.begin(), sources.end());
			const bool ownFiles = std::adjacent_find(sources.begin(), sources.end()) == sources.end();
			const int64_t n = int64_t(slices.size());
			std::vector<std::exception_ptr> failures(slices.size());
			std::vector<std::vector<Log::Entry>> messages(slices.size());
			std::vector<ImageIo::StoredValues> each(slices.size());
#pragma omp parallel if (ownFiles && n > 1)
			{
				FrameDecoder decoder(values);
#pragma omp for schedule(dynamic, 1)
				for (int64_t z = 0; z < n; ++z)
				{
					Log::HeldMessages held;
					try
					{
						each[size_t(z)] = decoder.decode(slices[size_t(z)], static_cast<uint8_t*>(mem->data()) + uint64_t(z) * planeBytes);
					}
					catch (...)
					{
						failures[size_t(z)] = std::current_exception();
					}
					messages[size_t(z)] = held.take();
				}
			}
			found = ImageIo::StoredValues();
			found.valuesWritten = values.valuesWritten.has_value();
			for (size_t z = 0; z < slices.size(); ++z)
			{
				Log::pass(messages[z]);
				if (failures[z])
					std::rethrow_exception(failures[z]);
				found.add(each[z]);
			}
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

	StackedVolume stack(const DicomFile& format, std::vector<Slice> slices, const std::string& reference)
	{
		const StackAxes axes = axesOf(slices, reference);
		const double sliceSpacing = stackInOrder(slices, axes.normal, format, reference);
		const VolumeValues values = volumeValues(format.format, slices, reference);
		const ImageDescriptor d = volumeDescriptor(format.format, values, int(slices.size()), axes.spacing, sliceSpacing, reference);
		const Eigen::Matrix4d toWorld = placementOf(axes, slices.front().geometry, d, reference);
		// DCMTK reads the frames from their files as they are decoded: what it read stands only where no file changed
		// meanwhile, and a file that changed is the reason whatever failed on it.
		auto checkFiles = [&]
		{
			for (size_t i = 0; i < slices.size(); ++i)
				if (i == 0 || slices[i].source != slices[i - 1].source)
					checkUnchanged(*slices[i].source);
		};
		std::unique_ptr<MemImage> pixels;
		ImageIo::StoredValues found;
		try
		{
			pixels = decodeSlices(slices, values, d, found);
		}
		catch (...)
		{
			checkFiles();
			throw;
		}
		checkFiles();
		return {std::move(pixels), toWorld, found};
	}

	std::vector<std::shared_ptr<SharedImage>> handOver(std::vector<StackedVolume> volumes, Data::Modality modality)
	{
		std::vector<std::unique_ptr<MemImage>> pixels;
		std::vector<ImageIo::StoredValues> found;
		for (StackedVolume& v : volumes)
		{
			pixels.push_back(std::move(v.pixels));
			found.push_back(v.found);
		}
		ImageIo::holdValuesInPlace(pixels, found);
		std::vector<std::shared_ptr<SharedImage>> images;
		for (size_t i = 0; i < volumes.size(); ++i)
		{
			auto image = std::make_shared<SharedImage>(std::move(pixels[i]));
			image->setMatrixToWorld(volumes[i].toWorld);
			image->setModality(modality);
			images.push_back(std::move(image));
		}
		return images;
	}
} // namespace Quorvane::DicomReader
