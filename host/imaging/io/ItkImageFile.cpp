#include "host/imaging/io/ItkImageFile.h"

#include "host/files/Filesystem.h"
#include "host/core/Log.h"
#include "host/core/StringUtils.h"
#include "host/imaging/ChannelKindComponent.h"
#include "host/imaging/PixelMemoryPool.h"
#include "host/imaging/SharedImageSet.h"
#include "host/imaging/io/FilesRead.h"
#include "host/imaging/io/ImageIoUtils.h"
#include "host/imaging/io/IoAlgorithm.h"
#include "host/imaging/io/ZlibStream.h"
#include "host/imaging/io/detail/CompressedImageFile.h"
#include "host/imaging/io/detail/ItkExceptionText.h"
#include "host/imaging/io/detail/ItkImageHeaders.h"
#include "host/imaging/io/detail/NrrdFields.h"

#include <Eigen/Dense>
#include <fmt/core.h>

#include <itkImageIOBase.h>
#include <itkNiftiImageIO.h>
#include <itkNrrdImageIO.h>
#include <nifti1_io.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace Quorvane
{
	namespace
	{
		const char* const kItkImageFileCategory = "Imaging.ItkImageFile";

		/// The NRRD library under ITK's NRRD reader and writer keeps what went wrong in global lists that no lock
		/// guards: one thread at a time reads or writes through it.
		std::mutex& nrrdLibrary()
		{
			static std::mutex library;
			return library;
		}

		/// Held for a NRRD file, nothing for another.
		std::unique_lock<std::mutex> nrrdTurn(ItkImageFile::Format format)
		{
			return format == ItkImageFile::Format::Nrrd ? std::unique_lock<std::mutex>(nrrdLibrary()) : std::unique_lock<std::mutex>();
		}
		constexpr int NiftiUint64 = 1280; // the NIfTI datatype code

		struct ImageFailure
		{
			std::string message;
		};

		/// The scaling of the NIfTI file an image set was read from whose values it holds in float or double, as no
		/// intensity mapping gives them exactly: the stored type, scl_slope and scl_inter, so that a NIfTI file is
		/// written so again where every value still is one of them. Never saved.
		class NiftiScalingComponent : public DataComponent<NiftiScalingComponent, TemporaryDataComponent>
		{
		public:
			NiftiScalingComponent(PixelType stored, float slope, float intercept)
			    : stored(stored)
			    , slope(slope)
			    , intercept(intercept)
			{
			}
			std::string id() const override { return "NiftiScalingComponent"; }

			PixelType stored;
			float slope, intercept;
		};

		itk::ImageIOBase::Pointer createIo(ItkImageFile::Format format)
		{
			// ITK fills its list of object factories at its first New(), and one made meanwhile on another thread
			// would walk the list while it is filled: files read at once (the fields of an item) make the first
			// one alone.
			static std::once_flag factories;
			std::call_once(factories, [] { itk::NrrdImageIO::New(); });
			if (format == ItkImageFile::Format::Nifti)
			{
				// The NIfTI library prints what it finds amiss on stderr, in its own words: what would make it speak
				// is refused before it reads (readNiftiHeader), and the rest of its talk is kept off the terminal.
				static const bool quiet = []
				{
					nifti_set_debug_level(0);
					return true;
				}();
				(void)quiet;
				auto io = itk::NiftiImageIO::New();
				// Only NIfTI proper: a file without its magic is not guessed to be an Analyze 7.5 image.
				io->SetLegacyAnalyze75Mode(itk::NiftiImageIOEnums::Analyze75Flavor::AnalyzeReject);
				return io.GetPointer();
			}
			return itk::NrrdImageIO::New().GetPointer();
		}

		std::optional<PixelType> pixelTypeOf(itk::IOComponentEnum c, size_t size)
		{
			using C = itk::IOComponentEnum;
			switch (c)
			{
			case C::UCHAR: return PixelType::UByte;
			case C::CHAR: return PixelType::Byte;
			case C::USHORT: return PixelType::UShort;
			case C::SHORT: return PixelType::Short;
			case C::UINT: return size == 4 ? std::optional(PixelType::UInt) : std::nullopt;
			case C::INT: return size == 4 ? std::optional(PixelType::Int) : std::nullopt;
			case C::ULONG: return size == 4 ? std::optional(PixelType::UInt) : std::nullopt;
			case C::LONG: return size == 4 ? std::optional(PixelType::Int) : std::nullopt;
			case C::FLOAT: return PixelType::Float;
			case C::DOUBLE: return PixelType::Double;
			default: return std::nullopt;
			}
		}

		itk::IOComponentEnum componentOf(PixelType t)
		{
			using C = itk::IOComponentEnum;
			switch (storagePixelType(t))
			{
			case PixelType::UByte: return C::UCHAR;
			case PixelType::Byte: return C::CHAR;
			case PixelType::UShort: return C::USHORT;
			case PixelType::Short: return C::SHORT;
			case PixelType::UInt: return C::UINT;
			case PixelType::Int: return C::INT;
			case PixelType::Double: return C::DOUBLE;
			default: return C::FLOAT;
			}
		}

		bool plainPixels(const std::vector<ImageIo::PixelSource>& sources)
		{
			return std::none_of(sources.begin(), sources.end(), [](const auto& s) { return s.gzip || s.text; });
		}

		/// Copies frame `f` of pixels of `pixelBytes` each held in a file's order, whose frames' axis stands at image axis
		/// `timeAxis` before those of space (`dims` the frame's sizes, then the frames).
		void copyFrame(const uint8_t* all, const Eigen::Vector4i& dims, unsigned timeAxis, uint64_t f, size_t pixelBytes, uint8_t* out)
		{
			// The file's axes: those of space in order, the frames' among them.
			uint64_t fileSizes[4], stride[4];
			for (unsigned i = 0, j = 0; i < 4; ++i)
				fileSizes[i] = i == timeAxis ? uint64_t(dims[3]) : uint64_t(dims[int(j++)]);
			stride[0] = 1;
			for (unsigned i = 1; i < 4; ++i)
				stride[i] = stride[i - 1] * fileSizes[i - 1];
			uint64_t spaceStride[3];
			for (unsigned i = 0, j = 0; i < 4; ++i)
				if (i != timeAxis)
					spaceStride[j++] = stride[i];
			for (uint64_t z = 0; z < uint64_t(dims[2]); ++z)
				for (uint64_t y = 0; y < uint64_t(dims[1]); ++y)
					for (uint64_t x = 0; x < uint64_t(dims[0]); ++x)
					{
						const uint64_t from = f * stride[timeAxis] + x * spaceStride[0] + y * spaceStride[1] + z * spaceStride[2];
						std::memcpy(out, all + from * pixelBytes, pixelBytes);
						out += pixelBytes;
					}
		}

		/// The sizes of the image's axes as ITK gives them.
		std::vector<uint64_t> itkSizes(const itk::ImageIOBase& io)
		{
			std::vector<uint64_t> sizes;
			for (unsigned i = 0; i < io.GetNumberOfDimensions(); ++i)
				sizes.push_back(io.GetDimensions(i));
			return sizes;
		}

		bool gzipPixels(const std::vector<ImageIo::PixelSource>& sources)
		{
			return std::any_of(sources.begin(), sources.end(), [](const auto& s) { return s.gzip; });
		}

		/// Before anything is allocated: files of plain pixels are counted (a look at their sizes), what they hold
		/// beyond the pixels going into `beyond`; for the others, the header may not ask for more than their bytes can
		/// give.
		std::optional<ImageFailure> checkBeforeAllocating(const std::vector<ImageIo::PixelSource>& sources, uint64_t perSource,
		                                                  uint64_t total, const std::string& path, std::vector<std::string>& beyond)
		{
			ImageIo::checkTextValues(sources, path);
			if (plainPixels(sources))
				beyond = ImageIo::checkPixelCounts(sources, perSource, path);
			else if (const uint64_t most = ImageIo::maxPixelBytes(sources); total > most)
				return ImageFailure{fmt::format("the header asks for {} bytes of pixel data, more than the file can hold (at most {})",
				                                total, most)};
			return std::nullopt;
		}

		/// Why a file is refused, as a stage of the reading says it (ImageFailure's message).
		class Refusal : public std::runtime_error
		{
		public:
			using std::runtime_error::runtime_error;
		};

		void refuseIf(const std::optional<ImageFailure>& f)
		{
			if (f)
				throw Refusal(f->message);
		}

		/// What the reading of one file gathers, stage by stage.
		struct Reading
		{
			std::string path;
			ItkImageFile::Format format;
			/// The file and its data files, as they were before anything read them.
			ImageIo::FilesRead files;

			// The headers, as ITK's libraries will read them.
			std::vector<ImageIo::PixelSource> sources;
			/// What the files hold beyond the pixels, told of once the image is read.
			std::vector<std::string> beyond;
			std::optional<ImageIo::NiftiHeader> nifti;
			/// A NIfTI header placed by an sform ITK refuses is read without ITK.
			bool withoutItk = false;
			itk::ImageIOBase::Pointer io;
			/// The pixel bytes by the NRRD header's own sizes: those ITK hands on may be cut to 32 bits.
			std::optional<uint64_t> nrrdBytes;
			std::optional<ImageIo::NrrdHeader> nrrd;

			// The layout: axes, components, pixel type.
			std::vector<uint64_t> sizes;
			unsigned n = 0;
			uint64_t channels = 1;
			/// The NIfTI pixels ITK would change are read by us.
			bool ourRead = false;
			PixelType type = PixelType::UByte;

			// Where each axis lies.
			std::vector<double> axisSpacings, axisOrigin;
			std::vector<std::vector<double>> axisDirections;
			std::optional<ImageIo::NrrdLayout> nrrdLayout;
			std::vector<std::string> nrrdNotes;
			/// The image axis of the file that holds the frames, where a NRRD file puts it before the others.
			unsigned timeAxis = 3;

			// The grid, checked.
			Eigen::Vector4i dims = Eigen::Vector4i::Ones();
			Eigen::Vector3d spacing = Eigen::Vector3d::Ones(), origin = Eigen::Vector3d::Zero();
			Eigen::Matrix4d direction = Eigen::Matrix4d::Identity();
			double timeStep = 1.0, firstTime = 0.0;

			// The frames to read.
			ImageDescriptor descriptor;
			uint64_t frameBytes = 0, pixelBytes = 0, perSource = 0;
			Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
		};

		/// The headers, read first as ITK's libraries will read them, so that what those libraries mishandle (see
		/// ItkImageHeaders.h) never reaches them and so that the pixel bytes can be counted; then ITK's own reading of
		/// them.
		void readHeaders(Reading& r)
		{
			{
				// The reason a path is no readable file (missing, a folder, a FIFO) before ITK sees it.
				std::ifstream probe;
				std::string why;
				if (!Filesystem::File(r.path).openForReading(probe, &why))
					throw Refusal("cannot open the file: " + why);
			}
			r.files.add(r.path);
			if (r.format == ItkImageFile::Format::Nifti)
				if ((r.nifti = ImageIo::readNiftiHeader(r.path)))
				{
					r.sources.push_back(r.nifti->source);
					refuseIf(checkBeforeAllocating(r.sources, r.nifti->pixelBytes, r.nifti->pixelBytes, r.path, r.beyond));
				}
			r.withoutItk = r.nifti && r.nifti->readWithoutItk;
			r.io = createIo(r.format);
			if (!r.withoutItk && !r.io->CanReadFile(r.path.c_str()))
				throw Refusal(fmt::format("not a {} file", ItkImageFile::name(r.format)));
			r.io->SetFileName(r.path);
			if (r.format == ItkImageFile::Format::Nrrd)
			{
				r.nrrd = ImageIo::readNrrdHeader(r.path);
				ImageIo::checkNrrdFields(*r.nrrd);
				r.sources = r.nrrd->sources;
				for (const ImageIo::PixelSource& s : r.sources)
					r.files.add(s.path, ImageIo::sourceName(s, r.path));
				r.nrrdBytes = r.nrrd->pixelBytes;
				if (r.nrrdBytes && !r.sources.empty())
					refuseIf(checkBeforeAllocating(r.sources, *r.nrrdBytes / r.sources.size(), *r.nrrdBytes, r.path, r.beyond));
			}
			if (r.format == ItkImageFile::Format::Nrrd)
			{
				try
				{
					const auto turn = nrrdTurn(r.format);
					r.io->ReadImageInformation();
				}
				catch (const itk::ExceptionObject& e)
				{
					// What our pass over the header lets through and the NRRD library still refuses is said in our words;
					// its own chain of lines is for --verbose.
					QV_LOG_INFO(kItkImageFileCategory, "NRRD '{}': ITK's NRRD reader says: {}", r.path,
					            String::replaceAll(String::trim(ImageIo::itkExceptionText(e)), "\n", " | "));
					throw Refusal("ITK's NRRD reader cannot read the header (--verbose shows its own words)");
				}
			}
			else if (!r.withoutItk)
			{
				// ITK's NIfTI reader keeps the name of the last file it read in a function-static string, compared and
				// reassigned without a lock: the fields of an item, read at once, take their turns here. Its pixel
				// reading keeps no such state (the NRRD library's is guarded by nrrdTurn).
				static std::mutex niftiHeaders;
				const std::lock_guard<std::mutex> oneAtATime(niftiHeaders);
				// As the header was checked: subnormal numbers as zero, where ITK's SVD of the sform would not end.
				ImageIo::SubnormalsAsZero asChecked;
				r.io->ReadImageInformation();
			}
			if (r.sources.empty())
				throw Refusal("the header cannot be read"); // ITK read what its library would refuse
		}

		/// The image's axes and components: as ITK gives them, or, read without ITK, as it would; and its pixel type.
		void readLayout(Reading& r)
		{
			const ImageIo::NiftiHeader* nifti = r.nifti ? &*r.nifti : nullptr;
			r.sizes = r.withoutItk ? ImageIo::niftiImageSizes(*nifti) : itkSizes(*r.io);
			r.n = unsigned(r.sizes.size());
			if (r.n < 1 || r.n > 4)
				throw Refusal(fmt::format("{} dimensions are not supported (1 to 4, the fourth as frames)", r.n));
			if (!r.withoutItk && r.io->GetPixelType() == itk::IOPixelEnum::COMPLEX)
				throw Refusal("complex pixels are not supported");
			r.channels = r.withoutItk ? nifti->componentPlanes.size() * uint64_t(nifti->voxelValues) : r.io->GetNumberOfComponents();
			if (r.channels < 1 || r.channels > INT_MAX)
				throw Refusal(fmt::format("{} components per pixel are not supported", r.channels));
			// The NIfTI pixels ITK would change (floats not finite, scaling) are read by us, as the file means them,
			// when the header's count of values is ITK's.
			uint64_t values = r.channels;
			for (unsigned i = 0; i < r.n; ++i)
				values *= r.sizes[i];
			r.ourRead = nifti && (r.withoutItk || ImageIo::itkChangesValues(*nifti)) && nifti->values == values &&
			            nifti->componentPlanes.size() * size_t(nifti->voxelValues) == r.channels;
			const auto type = r.ourRead ? ImageIo::niftiPixelType(*nifti) : pixelTypeOf(r.io->GetComponentType(), r.io->GetComponentSize());
			if (!type)
			{
				// Of what we read, only 64-bit integers have no pixel type: named as ITK names them.
				const itk::IOComponentEnum component = !r.ourRead                       ? r.io->GetComponentType()
				                                       : nifti->datatype == NiftiUint64 ? itk::IOComponentEnum::ULONG
				                                                                        : itk::IOComponentEnum::LONG;
				throw Refusal(fmt::format("the pixel component type '{}' ({} bytes) is not supported",
				                          itk::ImageIOBase::GetComponentTypeAsString(component), r.ourRead ? 8 : r.io->GetComponentSize()));
			}
			r.type = *type;
		}

		/// Of a NRRD file: its layout set against ITK's reading of it, its axes placed as its header with a space
		/// places them (which ITK reads otherwise, see NrrdFields.h), and the frames' axis put last.
		void readNrrdPlacement(Reading& r)
		{
			const unsigned n = r.n;
			r.nrrdLayout = ImageIo::nrrdLayout(*r.nrrd);
			// ITK leaves the mask of a 3D-masked-symmetric-matrix out, which is read as its first component.
			bool same = r.nrrdLayout->imageAxes.size() == n && r.nrrdLayout->components() == r.channels + (r.nrrdLayout->masked ? 1 : 0);
			for (unsigned i = 0; same && i < n; ++i)
				same = r.nrrdLayout->sizes[r.nrrdLayout->imageAxes[i]] == r.sizes[i];
			if (!same)
				throw Refusal("ITK's NRRD reader gives axes other than the header's sizes and kinds");
			r.channels = r.nrrdLayout->components();
			const std::optional<ImageIo::AxesPlacement> placement = ImageIo::nrrdPlacement(*r.nrrd, *r.nrrdLayout);
			if (placement)
			{
				r.axisSpacings = placement->spacings;
				r.axisDirections = placement->directions;
				for (unsigned i = 0; i < n; ++i)
					r.axisOrigin[i] = i < placement->origin.size() ? placement->origin[i] : 0.0;
				r.nrrdNotes = placement->notes;
			}
			else
			{
				// ITK places the first sample by axis mins and maxs, but takes no spacing of them.
				const std::vector<std::optional<double>> spanned = ImageIo::nrrdMinMaxSpacings(*r.nrrd, *r.nrrdLayout);
				for (unsigned i = 0; i < n; ++i)
					if (spanned[i])
					{
						r.axisSpacings[i] = std::abs(*spanned[i]);
						r.axisDirections[i].assign(n, 0.0);
						r.axisDirections[i][i] = *spanned[i] < 0.0 ? -1.0 : 1.0;
					}
			}
			// The frames' axis goes last, wherever the file has it: its size, spacing, and in a space its direction
			// (the origin is a point's coordinates); without a space, where every axis lies along the host's own,
			// its origin, which is then the axis' own.
			if (const std::optional<size_t> time = ImageIo::nrrdTimeAxis(*r.nrrd, *r.nrrdLayout, placement))
			{
				r.timeAxis = unsigned(*time);
				auto toLast = [&](auto& perAxis) { std::rotate(perAxis.begin() + *time, perAxis.begin() + *time + 1, perAxis.end()); };
				toLast(r.sizes);
				toLast(r.axisSpacings);
				if (placement)
					toLast(r.axisDirections);
				else
					toLast(r.axisOrigin);
			}
		}

		/// Where the axes lie: as ITK reads them, or as the header places them where ITK would not.
		void readPlacement(Reading& r)
		{
			const unsigned n = r.n;
			r.axisSpacings.assign(n, 1.0);
			r.axisOrigin.assign(n, 0.0);
			r.axisDirections.assign(n, {});
			for (unsigned i = 0; i < n; ++i)
			{
				r.axisDirections[i].assign(n, 0.0);
				r.axisDirections[i][i] = 1.0;
				if (r.withoutItk)
					continue;
				r.axisSpacings[i] = r.io->GetSpacing(i);
				r.axisOrigin[i] = r.io->GetOrigin(i);
				r.axisDirections[i] = r.io->GetDirection(i);
			}
			// ITK gives a NIfTI image of fewer than three axes (or one slice of vectors) without its placement off the
			// plane z = 0: such an image is a one-slice volume placed as the header places it, as is one read
			// without ITK (a series' frames apart from space). ITK takes a NIfTI file's unit of length for its
			// spacings alone: its origin is taken in millimetres too.
			if (r.nifti && (n < 3 || r.withoutItk))
			{
				const ImageIo::AxesPlacement placement = ImageIo::niftiPlacement(*r.nifti);
				r.axisSpacings.resize(std::max(n, 3u), 1.0);
				r.axisOrigin.resize(std::max(n, 3u), 0.0);
				r.axisDirections.resize(std::max(n, 3u));
				for (unsigned i = 0; i < 3; ++i)
				{
					r.axisSpacings[i] = placement.spacings[i];
					r.axisOrigin[i] = placement.origin[i];
					r.axisDirections[i] = placement.directions[i];
				}
			}
			else if (r.nifti)
				for (unsigned i = 0; i < 3; ++i)
					r.axisOrigin[i] *= r.nifti->millimetresPerUnit;
			if (r.nrrd)
				readNrrdPlacement(r);
		}

		/// The grid the axes make, refused where no image lies on it: sizes out of range, spacings and origins that
		/// are not finite or that the format cannot keep, a direction that is not finite, a fourth axis tilted against
		/// space, frame times out of range.
		void checkGrid(Reading& r)
		{
			const unsigned n = r.n;
			for (unsigned i = 0; i < n; ++i)
			{
				const uint64_t size = r.sizes[i];
				if (size < 1 || size > INT_MAX)
					throw Refusal(fmt::format("the size {} of axis {} is out of range", size, i));
				r.dims[int(i)] = int(size);
			}
			// The axes placed: the image's, or the three of space where the header places a flat image in them.
			const unsigned placed = unsigned(r.axisSpacings.size());
			for (unsigned i = 0; i < placed; ++i)
			{
				const std::vector<double>& axis = r.axisDirections[i];
				for (unsigned j = 0; j < placed && j < axis.size(); ++j)
					r.direction(int(j), int(i)) = axis[j];
				if (i < 3)
				{
					r.spacing[int(i)] = r.axisSpacings[i];
					r.origin[int(i)] = r.axisOrigin[i];
					if (!std::isfinite(r.spacing[int(i)]) || !(r.spacing[int(i)] > 0.0))
						throw Refusal(fmt::format("the spacing {} of axis {} is not a positive number", r.spacing[int(i)], i));
					if (!std::isfinite(r.origin[int(i)]))
						throw Refusal(fmt::format("the origin {} of axis {} is not finite", r.origin[int(i)], i));
				}
			}
			if (!r.direction.allFinite())
				throw Refusal("the direction matrix is not finite");
			if (auto problem = ImageIo::gridProblem(r.spacing, r.origin, ItkImageFile::name(r.format), int(std::min(placed, 3u))))
				throw Refusal(*problem);
			// Frames share one placement only when the fourth axis is separate from space.
			if (n == 4 && (r.direction.block<3, 1>(0, 3).norm() > 1e-9 || r.direction.block<1, 3>(3, 0).norm() > 1e-9))
				throw Refusal("the fourth axis is tilted against space; frames cannot share one placement");
			// The fourth axis places the frames in time; NIfTI's are taken from its header, whose time of the first
			// frame (toffset) ITK does not read, and whose time step ITK hands on in the file's unit, 0 as 1.
			r.timeStep = n < 4 ? 1.0 : r.nifti ? r.nifti->timeStep : r.axisSpacings[3];
			r.firstTime = n < 4 ? 0.0 : r.nifti ? r.nifti->timeOffset : r.axisOrigin[3];
			if (auto problem = ImageIo::frameTimesProblem(r.timeStep, r.firstTime))
				throw Refusal(*problem);
		}

		/// The frames' descriptor (a NIfTI scaling the image keeps as its mapping), their bytes counted against what
		/// the files can give before anything is allocated, and their placement.
		void planFrames(Reading& r)
		{
			ImageDescriptor d(r.type, r.dims[0], r.dims[1], r.dims[2], int(r.channels));
			d.spacing = r.spacing;
			// value = stored · slope + intercept = stored / scale − shift
			if (r.ourRead && ImageIo::niftiKeepsScaling(*r.nifti))
			{
				d.scale = 1.0 / r.nifti->slope;
				d.shift = -r.nifti->intercept;
			}
			const auto frameBytes = ImageIo::checkedByteSize(d);
			const uint64_t frames = uint64_t(r.dims[3]);
			if (!frameBytes || *frameBytes > UINT64_MAX / frames)
				throw Refusal("the image size overflows");
			r.descriptor = d;
			r.frameBytes = *frameBytes;
			r.pixelBytes = *frameBytes * frames;
			r.perSource = r.nifti ? r.nifti->pixelBytes : r.pixelBytes / std::max<uint64_t>(r.sources.size(), 1);
			// A plain NIfTI file was counted with its header above, a NRRD file by its header's sizes.
			if (r.format == ItkImageFile::Format::Nrrd ? r.nrrdBytes != r.pixelBytes : !plainPixels(r.sources))
				refuseIf(checkBeforeAllocating(r.sources, r.perSource, r.pixelBytes, r.path, r.beyond));
			r.toWorld = ImageIo::matrixToWorldFromOrigin(r.direction.topLeftCorner<3, 3>(), r.origin, d);
			if (auto problem = ImageIo::placementProblem(r.toWorld, "the direction matrix"))
				throw Refusal(*problem);
		}

		/// The pixels read into the frames' buffers, each allocated once and filled once: by us where ITK would change
		/// them, else by ITK; the bytes counted beside.
		std::vector<std::unique_ptr<MemImage>> readFrames(Reading& r)
		{
			if (!r.withoutItk)
			{
				itk::ImageIORegion region(r.n);
				for (unsigned i = 0; i < r.n; ++i)
				{
					region.SetIndex(i, 0);
					region.SetSize(i, r.sizes[i]);
				}
				r.io->SetIORegion(region);
			}

			// ITK's NIfTI library takes a short read for a whole one (its failure value, (size_t)-1, passes its own
			// "fewer than needed" test) and hands out the missing bytes as zeros: what the files hold is counted by
			// the readers ITK's libraries use, and a short count refuses the image. ITK's NRRD library notices a short
			// read itself but leaks what it holds when it does, so NRRD files are counted before it reads them. Plain
			// pixels were counted before allocating.
			// NRRD text pixels are read by us, as the values they write (ITK's library wraps them into the type), and
			// so are those of a 3D-masked-symmetric-matrix, whose mask ITK leaves out.
			const bool nrrdOurs =
			    r.nrrd && (r.nrrdLayout->masked || std::all_of(r.sources.begin(), r.sources.end(), [](const auto& s) { return s.ascii; }));
			// A gzip stream is inflated whole at once, straight into the buffer (which leaves room before the pixels for
			// what precedes them in the stream, a NIfTI file's header), and counted as it is, where the block is what
			// the image holds: read by us (NIfTI pixels ITK would change), or given by ITK as the file holds it, in
			// our byte order. A stream that cannot be (see ImageIo::inflatePixels) is read by the streaming readers
			// and counted as they read it: a NIfTI file after, a NRRD file before.
			const bool niftiGzip = r.format == ItkImageFile::Format::Nifti && r.nifti && gzipPixels(r.sources);
			const bool niftiBlock = niftiGzip && !r.ourRead && r.nifti->componentPlanes.size() == 1 && r.nifti->pixelBytes == r.pixelBytes;
			const bool nrrdBlock = r.nrrd && !nrrdOurs && r.nrrdBytes == r.pixelBytes && !r.sources.empty() &&
			                       (!r.nrrdLayout->componentAxis || *r.nrrdLayout->componentAxis == 0) &&
			                       std::all_of(r.sources.begin(), r.sources.end(), [](const auto& s) { return s.gzip && !s.text; });
			const size_t room = size_t(std::max<int64_t>(niftiGzip ? r.nifti->source.byteSkip : nrrdBlock ? r.sources[0].byteSkip : 0, 0));
			std::optional<std::vector<std::string>> counted;
			if (gzipPixels(r.sources) && r.format != ItkImageFile::Format::Nifti && !nrrdBlock)
				r.beyond = ImageIo::checkPixelCounts(r.sources, r.perSource, r.path);
			// The block of each source in turn; the first takes the room before the pixels.
			auto inflateBlocks = [&](uint8_t* pixels, size_t roomBefore) -> std::optional<std::vector<std::string>>
			{
				std::vector<std::string> notes;
				for (size_t i = 0; i < r.sources.size(); ++i)
				{
					auto found = ImageIo::inflatePixels(r.sources[i], pixels + i * r.perSource, r.perSource, i == 0 ? roomBefore : 0, r.path);
					if (!found)
						return std::nullopt;
					notes.insert(notes.end(), found->begin(), found->end());
				}
				const size_t e = r.descriptor.typeSize();
				if (e > 1 && (r.nifti ? r.nifti->swapped : ImageIo::nrrdOtherByteOrder(*r.nrrd)))
					ImageIo::swapBytes(pixels, r.pixelBytes / e, e);
				return notes;
			};
			auto readPixels = [&](void* pixels, size_t roomBefore)
			{
				if (r.ourRead)
					counted = ImageIo::readNiftiPixels(*r.nifti, pixels, roomBefore);
				else if (nrrdOurs)
					for (std::string& line : ImageIo::readNrrdPixels(*r.nrrd, *r.nrrdLayout, r.type, pixels, r.path))
						r.nrrdNotes.push_back(std::move(line));
				else if ((niftiBlock || nrrdBlock) && (counted = inflateBlocks(static_cast<uint8_t*>(pixels), roomBefore)))
					return;
				else
				{
					if (nrrdBlock)
						r.beyond = ImageIo::checkPixelCounts(r.sources, r.perSource, r.path);
					const auto turn = nrrdTurn(r.format);
					r.io->Read(pixels);
				}
			};
			const ImageDescriptor& d = r.descriptor;
			const uint64_t frames = uint64_t(r.dims[3]);
			std::vector<std::unique_ptr<MemImage>> read;
			try
			{
				if (frames == 1)
				{
					auto mem = niftiGzip || nrrdBlock ? MemImage::createWithRoomBefore(d, room) : MemImage::create(d, MemImage::Fill::Uninitialized);
					readPixels(mem->data(), mem->roomBefore());
					read.push_back(std::move(mem));
				}
				else
				{
					const size_t before = (room + 63) / 64 * 64;
					PooledArray<uint8_t> buffer(before + static_cast<size_t>(r.pixelBytes));
					uint8_t* all = buffer.data() + before;
					readPixels(all, before);
					for (uint64_t f = 0; f < frames; ++f)
					{
						auto mem = MemImage::create(d, MemImage::Fill::Uninitialized);
						if (r.timeAxis == 3)
							std::memcpy(mem->data(), all + f * r.frameBytes, size_t(r.frameBytes));
						else
							copyFrame(all, r.dims, r.timeAxis, f, size_t(d.typeSize()) * r.channels,
							          static_cast<uint8_t*>(mem->data()));
						read.push_back(std::move(mem));
					}
				}
			}
			catch (...)
			{
				if (niftiGzip && !counted)
					ImageIo::checkPixelCounts(r.sources, r.perSource, r.path); // a short count is the better reason
				throw;
			}
			if (niftiGzip)
				r.beyond = counted ? std::move(*counted) : ImageIo::checkPixelCounts(r.sources, r.perSource, r.path);
			else if (counted)
				r.beyond = std::move(*counted);
			return read;
		}

		/// The frames handed over as the image set: values a scaling makes whole held as such where the stored type's
		/// size holds them, placed, timed, their channels' kind named, and what no reader reads told of.
		std::unique_ptr<SharedImageSet> handOver(Reading& r, std::vector<std::unique_ptr<MemImage>> frames)
		{
			ImageIo::holdValuesInPlace(frames);
			auto set = std::make_unique<SharedImageSet>();
			for (std::unique_ptr<MemImage>& mem : frames)
				set->add(std::move(mem));
			// What no reader reads is told of, as gzip tells of data after its last member: often a header that
			// declares less than was written.
			std::vector<std::string>& beyond = r.beyond;
			if (r.nifti)
				beyond.insert(beyond.begin(), r.nifti->notes.begin(), r.nifti->notes.end());
			beyond.insert(beyond.begin(), r.nrrdNotes.begin(), r.nrrdNotes.end());
			for (const std::string& line : beyond)
				QV_LOG_WARN(kItkImageFileCategory, "{} '{}': {}", ItkImageFile::name(r.format), r.path, line);
			for (int i = 0; i < set->size(); ++i)
				set->get(i)->setMatrixToWorld(r.toWorld);
			// The default placement in time (0, 1, 2, ...) needs no times, unless the file says they are seconds.
			if (r.n == 4 && r.timeStep > 0.0 && (r.timeStep != 1.0 || r.firstTime != 0.0 || (r.nifti && r.nifti->timeUnit)))
				for (int i = 0; i < set->size(); ++i)
					set->setTimestamp(r.firstTime + i * r.timeStep, i);
			if (std::optional<ChannelKindComponent::Kind> kind = r.nifti && r.nifti->symmetricMatrix
			                                                         ? ChannelKindComponent::Kind::SymmetricMatrix
			                                                     : r.nrrdLayout ? ImageIo::nrrdChannelKind(*r.nrrd, *r.nrrdLayout)
			                                                                    : std::nullopt)
				set->components().add(std::make_unique<ChannelKindComponent>(*kind));
			if (const std::optional<PixelType> stored = r.ourRead ? ImageIo::niftiScaledStoredType(*r.nifti) : std::nullopt)
				set->components().add(std::make_unique<NiftiScalingComponent>(*stored, float(r.nifti->slope), float(r.nifti->intercept)));
			set->setName(IoAlgorithm::baseName(r.path, ItkImageFile::extensions(r.format)));
			return set;
		}

		/// A file's path through the reader: its headers, their layout, where its axes lie, the grid checked, the
		/// frames planned, read into place and handed over.
		std::optional<ImageFailure> loadInto(const std::string& path, ItkImageFile::Format format, std::unique_ptr<SharedImageSet>& out)
		{
			Reading r;
			r.path = path;
			r.format = format;
			try
			{
				readHeaders(r);
				readLayout(r);
				readPlacement(r);
				checkGrid(r);
				planFrames(r);
				std::vector<std::unique_ptr<MemImage>> frames = readFrames(r);
				// What was read is the files' only where none changed meanwhile: ITK's NIfTI library hands out zeros
				// for what a file cut short no longer holds.
				r.files.check();
				out = handOver(r, std::move(frames));
			}
			catch (const Refusal& e)
			{
				return ImageFailure{r.files.changed().value_or(e.what())};
			}
			catch (...)
			{
				// A file that changed is the reason whatever failed on it (the NRRD library's "fread got only ...").
				if (const std::optional<std::string> changed = r.files.changed())
					return ImageFailure{*changed};
				throw;
			}
			return std::nullopt;
		}

		/// The fourth axis of a file of several frames, from their times: evenly spaced times give its spacing and
		/// origin; without times (or with uneven ones, which a warning names) nothing, and it counts the frames.
		std::optional<std::pair<double, double>> timeAxisOf(const SharedImageSet& set, const std::string& path)
		{
			const int n = set.size();
			if (n < 2 || !set.hasTimestamps())
				return std::nullopt;
			const std::string name = Filesystem::Path(path).filename(); // the file's own name, wherever it is staged
			const double first = set.timestamp(0), step = (set.timestamp(n - 1) - first) / (n - 1);
			bool even = std::isfinite(first) && std::isfinite(step) && step > 0.0;
			for (int i = 1; even && i < n; ++i)
				even = std::abs(set.timestamp(i) - (first + i * step)) <= 1e-9 * (std::abs(first) + std::abs(step) * n);
			if (!even)
			{
				QV_LOG_WARN(kItkImageFileCategory, "'{}' keeps no frame times: they are not evenly spaced", name);
				return std::nullopt;
			}
			return std::pair(step, first);
		}

		/// NIfTI places an image by a rotation, the spacings and an offset: ITK's NIfTI writer turns other directions
		/// (sheared, or with axes not of unit length) into the nearest rotation, and a warning names how far the
		/// direction moves.
		void warnOfNiftiDirection(const Eigen::Matrix3d& direction, const std::string& path)
		{
			const double moved = ImageIo::nearestRotation(direction).moved;
			// Beyond what single precision holds anyway.
			if (moved > 1e-6)
				QV_LOG_WARN(kItkImageFileCategory, "{}", ImageIo::rotationOnlyWarning(path, "NIfTI", moved));
		}

		/// NIfTI keeps the origin in single precision: one it rounds by more than a thousandth of the smallest
		/// spacing (beyond some 16000 mm for a spacing of 1 mm) is told of, naming how far it moves.
		void warnOfNiftiOrigin(const Eigen::Vector3d& origin, const Eigen::Vector3d& spacing, const std::string& path)
		{
			Eigen::Vector3d kept;
			for (int i = 0; i < 3; ++i)
			{
				// Through memory: GCC 12's vectoriser drops the rounding of neighbouring conversions to float and back.
				const volatile float single = static_cast<float>(origin[i]);
				kept[i] = double(single);
			}
			const double moved = (kept - origin).norm();
			if (!(moved > 1e-3 * spacing.minCoeff()))
				return;
			auto text = [](const Eigen::Vector3d& v) { return fmt::format("{}, {}, {}", v[0] + 0.0, v[1] + 0.0, v[2] + 0.0); };
			QV_LOG_WARN(kItkImageFileCategory,
			            "'{}' keeps the origin only in single precision, as NIfTI does: ({}) is written as ({}), {:.3g} mm away",
			            Filesystem::Path(path).filename(), text(origin), text(kept), moved);
		}

		/// ITK's NRRD writer names no 3D-masked-symmetric-matrix: the kind of the axis of components, the first, is
		/// written into its header after, for the "vector" it wrote. The header keeps its length, its comment lines
		/// giving up the room the name takes, so that pixels after it stay where they are.
		void writeMaskedKind(const std::string& path, bool detached)
		{
			const std::string vector = "\nkinds: vector ", masked = "\nkinds: 3D-masked-symmetric-matrix ";
			std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
			std::string head(4096, '\0');
			file.read(head.data(), std::streamsize(head.size()));
			head.resize(size_t(std::max<std::streamsize>(file.gcount(), 0)));
			file.clear();
			// A detached header is all header; one with its pixels ends in a blank line.
			const size_t end = detached ? head.size() : head.find("\n\n"), kinds = head.find(vector);
			// The comment lines ITK writes after the magic line, whatever they say, are the room given up.
			const size_t firstComment = head.find("\n#"), at = firstComment == std::string::npos ? firstComment : firstComment + 1;
			size_t stop = at;
			while (stop < head.size() && head[stop] == '#')
			{
				const size_t line = head.find('\n', stop);
				stop = line == std::string::npos ? head.size() : line + 1;
			}
			std::string shorter = "# NRRD: http://teem.sourceforge.net/nrrd/format.html";
			const size_t growth = masked.size() - vector.size(), room = stop - at;
			if (end == std::string::npos || at > end || kinds > end || kinds + 1 < stop || room < shorter.size() + 1 + growth)
				throw std::runtime_error("cannot name the kind 3D-masked-symmetric-matrix in the header ITK's NRRD writer wrote");
			shorter += std::string(room - growth - shorter.size() - 1, ' ') + "\n";
			std::string header = head.substr(0, end);
			header.replace(kinds, vector.size(), masked);
			header.replace(at, room, shorter);
			file.seekp(0);
			file.write(header.data(), std::streamsize(header.size()));
			file.close();
			if (!file)
				throw std::runtime_error(std::string("cannot write the kind 3D-masked-symmetric-matrix into the header: ") +
				                         std::strerror(errno));
		}

		/// A NIfTI header field of 4 bytes in the header's byte order: sizeof_hdr, the first field, reads 348 in ours.
		uint32_t inHeaderOrder(uint32_t headerSize, uint32_t bits)
		{
			return headerSize == 348 ? bits : (bits >> 24) | ((bits >> 8) & 0xff00u) | ((bits << 8) & 0xff0000u) | (bits << 24);
		}

		/// ITK's NIfTI writer leaves toffset, the time of the first frame, at 0, and the unit of time in xyzt_units
		/// unknown: they are written into the header after, the unit as seconds, in which frame times are kept.
		void writeTimeFields(const std::string& path, double first)
		{
			constexpr char Seconds = 8; // xyzt_units' time bits; its space bits stay
			std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
			uint32_t headerSize = 0;
			file.read(reinterpret_cast<char*>(&headerSize), 4);
			char units = 0;
			file.seekg(123);
			file.read(&units, 1);
			units = char((units & 0x07) | Seconds);
			file.seekp(123);
			file.write(&units, 1);
			const float value = float(first);
			uint32_t bits;
			std::memcpy(&bits, &value, 4);
			bits = inHeaderOrder(headerSize, bits);
			file.seekp(136);
			file.write(reinterpret_cast<const char*>(&bits), 4);
			file.close();
			if (!file)
				throw std::runtime_error(
				    std::string("cannot write the frame times' unit and the time of the first frame (toffset) into the "
				                "header: ") +
				    std::strerror(errno));
		}

		/// The bytes a NIfTI file holds when whole: its header's vox_offset (where the pixels start), then the pixels.
		/// Nothing when not even the header is there.
		std::optional<uint64_t> niftiFileBytes(const std::string& path, uint64_t pixelBytes)
		{
			const std::vector<uint8_t> start = Zlib::readGzipStart(path, 112);
			if (start.size() < 112)
				return std::nullopt;
			uint32_t headerSize, offsetBits;
			std::memcpy(&headerSize, start.data(), 4);
			std::memcpy(&offsetBits, start.data() + 108, 4);
			offsetBits = inHeaderOrder(headerSize, offsetBits);
			float offset;
			std::memcpy(&offset, &offsetBits, 4);
			if (!(offset >= 348.0f && offset < 1e9f))
				return std::nullopt;
			return uint64_t(offset) + pixelBytes;
		}

		/// Where the pixels of a NRRD file written with them start: after the blank line that ends its header.
		std::optional<uint64_t> nrrdPixelOffset(const std::string& path)
		{
			std::ifstream in(path, std::ios::binary);
			std::string head(size_t(1) << 20, '\0');
			in.read(head.data(), std::streamsize(head.size()));
			head.resize(size_t(in.gcount()));
			const size_t end = head.find("\n\n");
			return end == std::string::npos ? std::nullopt : std::optional<uint64_t>(end + 2);
		}

		/// How a file falls short of what it should hold from `offset` on: `bytes` plain, or, compressed, a whole gzip
		/// stream (its trailer included) of that many; empty when it holds them.
		std::string shortfallOf(const std::string& path, uint64_t offset, bool gzip, uint64_t bytes)
		{
			uint64_t held = 0;
			if (gzip)
			{
				const Zlib::GzipContent content = Zlib::countGzipFile(path, offset);
				if (!content.problem.empty())
					return "its gzip stream is not whole (" + content.problem + ")";
				held = content.bytes;
			}
			else if (const int64_t size = Filesystem::File(path).size(); size > int64_t(offset))
				held = uint64_t(size) - offset;
			return held == bytes ? std::string() : fmt::format("it holds {} of {} bytes", held, bytes);
		}

		/// ITK's image writers return normally after some failed writes: NIfTI's library only prints "** ERROR: NWAD
		/// ...", and NRRD's does not look at what closing its files says, so the last bytes it held may never arrive.
		/// What they wrote is measured before it goes anywhere (the NIfTI file, or the NRRD file or its detached
		/// header and data file), and a file cut short fails the save with the system's reason.
		std::optional<ImageFailure> checkWritten(const std::string& path, ItkImageFile::Format format, bool gzip,
		                                         const std::string& dataFile, uint64_t pixelBytes)
		{
			std::string measured = path, shortfall;
			try
			{
				if (format == ItkImageFile::Format::Nifti)
				{
					const std::optional<uint64_t> total = niftiFileBytes(path, pixelBytes);
					shortfall = total ? shortfallOf(path, 0, gzip, *total) : "its header is incomplete";
				}
				else if (dataFile.empty())
				{
					const std::optional<uint64_t> offset = nrrdPixelOffset(path);
					shortfall = offset ? shortfallOf(path, *offset, gzip, pixelBytes) : "its header is incomplete";
				}
				else if (const std::optional<std::string> header = Filesystem::File::readText(path);
				         !header || !String::endsWith(*header, "data file: " + Filesystem::Path(dataFile).filename() + "\n"))
					shortfall = "its header is incomplete"; // a detached header names its data file last
				else
				{
					measured = dataFile;
					shortfall = shortfallOf(dataFile, 0, gzip, pixelBytes);
				}
			}
			catch (const std::exception& e)
			{
				shortfall = e.what();
			}
			if (shortfall.empty())
				return std::nullopt;
			const std::string what = measured == path ? "the file" : "the data file '" + Filesystem::Path(measured).filename() + "'";
			const std::optional<std::string> cause = Filesystem::whyWritingFails(measured);
			return ImageFailure{cause ? fmt::format("{} ({} is cut short: {})", *cause, what, shortfall)
			                          : fmt::format("{} is cut short: {}", what, shortfall)};
		}

		/// A file whose pixels go through the parallel compressor: the target, the file ITK writes first (ours beside
		/// the target, for NIfTI), a detached header's data file, and what goes into the header after ITK wrote it.
		struct Compressed
		{
			std::string path, written, dataFile;
			ItkImageFile::Format format;
			/// NIfTI's toffset, for frames placed in time.
			std::optional<double> firstTime;
			bool maskedKind = false;
		};

		/// The order NIfTI keeps the channels of a pixel in, one plane each: as stored, but a symmetric matrix's lower
		/// triangle row by row, where ITK's pixels hold the upper one.
		std::vector<int> niftiPlanes(const itk::ImageIOBase& io)
		{
			const int channels = int(io.GetNumberOfComponents());
			std::vector<int> planes;
			if (io.GetPixelType() != itk::IOPixelEnum::SYMMETRICSECONDRANKTENSOR)
			{
				for (int c = 0; c < channels; ++c)
					planes.push_back(c);
				return planes;
			}
			int rows = 1;
			while (rows * (rows + 1) / 2 < channels)
				++rows;
			for (int r = 0; r < rows; ++r)
				for (int c = 0; c <= r; ++c)
					planes.push_back(c * rows - c * (c - 1) / 2 + (r - c)); // (c, r) of the upper triangle
			return planes;
		}

		/// The header ITK wrote into `path`: a NIfTI file's bytes before its pixels (vox_offset), a NRRD file's text up
		/// to the blank line that ends it, a detached NRRD header whole.
		std::string writtenHeader(const std::string& path, ItkImageFile::Format format, bool detached)
		{
			std::string error;
			const std::optional<std::string> text = Filesystem::File::readText(path, &error);
			if (!text)
				throw std::runtime_error("cannot read back the header ITK wrote: " + error);
			if (format == ItkImageFile::Format::Nifti)
			{
				uint32_t headerSize = 0, offsetBits = 0;
				if (text->size() >= 112)
				{
					std::memcpy(&headerSize, text->data(), 4);
					std::memcpy(&offsetBits, text->data() + 108, 4);
				}
				offsetBits = inHeaderOrder(headerSize, offsetBits);
				float offset;
				std::memcpy(&offset, &offsetBits, 4);
				if (!(offset >= 348.0f && offset <= float(text->size())))
					throw std::runtime_error("the NIfTI header ITK wrote is incomplete");
				return text->substr(0, size_t(offset));
			}
			const size_t end = detached ? text->size() : text->find("\n\n");
			if (end == std::string::npos)
				throw std::runtime_error("the NRRD header ITK wrote is incomplete");
			return text->substr(0, detached ? end : end + 2);
		}

		/// ".nii.gz" and NRRD's gzip encoding. ITK writes the file of a probe, the image cut to at most two pixels
		/// along each axis, whose header is the image's but for its sizes; that header, given the image's sizes, and
		/// the pixels in the order ITK would write them, go through the parallel compressor (for NIfTI the whole
		/// file, for NRRD its pixels, after the header). Inflated, the file holds the bytes ITK writes plain.
		std::optional<ImageFailure> saveCompressed(itk::ImageIOBase& io, const std::vector<const MemImage*>& frames, const Compressed& file)
		{
			const bool nifti = file.format == ItkImageFile::Format::Nifti, detached = !file.dataFile.empty();
			const unsigned n = io.GetNumberOfDimensions();
			std::vector<uint64_t> sizes(n);
			itk::ImageIORegion region = io.GetIORegion();
			uint64_t probePixels = 1;
			for (unsigned i = 0; i < n; ++i)
			{
				sizes[i] = io.GetDimensions(i);
				const auto probe = unsigned(std::min<uint64_t>(sizes[i], 2));
				io.SetDimensions(i, probe);
				region.SetSize(i, probe);
				probePixels *= probe;
			}
			io.SetIORegion(region);
			const uint64_t probeBytes = probePixels * io.GetNumberOfComponents() * io.GetComponentSize();
			const std::vector<uint8_t> zeros(probeBytes);
			{
				const auto turn = nrrdTurn(file.format);
				io.WriteImageInformation();
				io.Write(zeros.data());
			}
			if (auto f = checkWritten(file.written, file.format, !nifti, file.dataFile, probeBytes))
				return f;
			if (file.maskedKind)
				writeMaskedKind(file.written, detached);
			if (file.firstTime)
				writeTimeFields(file.written, *file.firstTime);

			std::vector<const void*> pixels;
			for (const MemImage* f : frames)
				pixels.push_back(f->data());
			const uint64_t frameBytes = frames.front()->byteSize();
			const std::string header = writtenHeader(file.written, file.format, detached);
			const int channels = int(io.GetNumberOfComponents());
			if (nifti)
			{
				std::vector<uint8_t> bytes(header.begin(), header.end());
				ImageIo::setNiftiSizes(bytes, sizes);
				const ImageIo::FileBytes content(std::move(bytes), pixels, frameBytes, channels, io.GetComponentSize(),
				                                 channels > 1 ? niftiPlanes(io) : std::vector<int>{});
				ImageIo::writeCompressed(file.path, "", content, Deflate::Framing::Gzip);
				return std::nullopt;
			}
			const ImageIo::FileBytes content({}, pixels, frameBytes, channels, io.GetComponentSize());
			const std::string sized = ImageIo::withNrrdSizes(header, sizes);
			if (!detached)
			{
				ImageIo::writeCompressed(file.path, sized, content, Deflate::Framing::Gzip);
				return std::nullopt;
			}
			ImageIo::writeCompressed(file.dataFile, "", content, Deflate::Framing::Gzip);
			if (std::string reason; !Filesystem::File::writeText(file.path, sized, &reason))
				return ImageFailure{reason};
			return std::nullopt;
		}

		/// The scaling (scl_slope, scl_inter) that a NIfTI file holding the frames' stored values gives them as their
		/// intensity mapping exactly: frames of one mapping, whose slope (1 / scale) and intercept (−shift) are floats, as
		/// the header holds them. Nothing for frames that hold their values, or whose mapping the header cannot hold.
		std::optional<std::pair<float, float>> niftiScalingOf(const std::vector<const MemImage*>& frames)
		{
			const ImageDescriptor& first = frames.front()->descriptor();
			if (first.storesValues())
				return std::nullopt;
			for (const MemImage* mem : frames)
				if (mem->descriptor().scale != first.scale || mem->descriptor().shift != first.shift)
					return std::nullopt;
			// A scale that is a power of two divides exactly, as a reader's slope multiplies.
			int exponent = 0;
			if (std::frexp(std::abs(first.scale), &exponent) != 0.5)
				return std::nullopt;
			const double slope = 1.0 / first.scale, intercept = -first.shift;
			const float slopeF = float(slope), interceptF = float(intercept);
			if (!std::isfinite(slopeF) || slopeF == 0.0f || double(slopeF) != slope || double(interceptF) != intercept ||
			    first.channels != 1)
				return std::nullopt;
			// A reader's stored · slope + intercept is then the image's stored / scale − shift.
			return std::make_pair(slopeF, interceptF + 0.0f);
		}

		/// `writing` names the file ITK writes once it began, so that a failure can tell why and remove what it left;
		/// `dataFile` is the data file of a detached NRRD header.
		std::optional<ImageFailure> saveTo(const SharedImageSet& set, const std::string& path, ItkImageFile::Format format, bool compress,
		                                   const std::string& dataFile, std::string& writing)
		{
			if (set.empty())
				return ImageFailure{"the image set has no frames"};
			if (const std::optional<std::string> problem = ItkImageFile::saveProblem(set, format))
				return ImageFailure{*problem};
			if (const auto problem = dataFile.empty() ? std::nullopt : ImageIo::dataFileProblem({dataFile}, ImageIo::DataFileHeader::Nrrd))
				return ImageFailure{*problem};
			// Frames as they are stored in the file: a NIfTI file keeps an intensity mapping that its scaling holds
			// exactly, with the stored values; other files, and other mappings, take the real values.
			std::vector<const MemImage*> frames;
			for (int i = 0; i < set.size(); ++i)
				frames.push_back(set.get(i)->mem());
			std::optional<std::pair<float, float>> scaling = format == ItkImageFile::Format::Nifti ? niftiScalingOf(frames) : std::nullopt;
			std::vector<std::unique_ptr<MemImage>> converted;
			// Values read scaled from a NIfTI file go back to its stored type and scaling where each still is one of them.
			if (const auto* read = set.components().get<NiftiScalingComponent>(); read && format == ItkImageFile::Format::Nifti && !scaling)
				if (auto stored = ImageIo::storedUnderScaling(frames, read->stored, read->slope, read->intercept))
				{
					converted = std::move(*stored);
					for (size_t i = 0; i < frames.size(); ++i)
						frames[i] = converted[i].get();
					scaling = std::make_pair(read->slope, read->intercept);
				}
			if (const std::optional<PixelType> real = scaling ? std::nullopt : ImageIo::realValueType(frames))
				for (const MemImage*& mem : frames)
				{
					converted.push_back(ImageIo::withRealValues(*mem, *real));
					if (converted.back())
						mem = converted.back().get();
				}
			const ImageDescriptor& d = frames.front()->descriptor();
			const Eigen::Matrix4d toWorld = set.get(0)->matrixToWorld();
			for (int i = 1; i < set.size(); ++i)
				if (!(frames[size_t(i)]->descriptor() == d) || !(set.get(i)->matrixToWorld() == toWorld))
					return ImageFailure{fmt::format("frame {} differs from the first in size, pixel type or placement; a file "
					                                "holds frames of one grid only",
					                                i)};
			if (auto problem = ImageIo::placementProblem(toWorld, "the direction matrix"))
				return ImageFailure{*problem};
			// The spacings as the file holds them: NRRD keeps the lengths of the axes with them, NIfTI a rotation.
			const Eigen::Vector3d keptSpacing =
			    format == ItkImageFile::Format::Nrrd
			        ? Eigen::Vector3d(d.spacing.cwiseProduct(toWorld.topLeftCorner<3, 3>().colwise().norm().transpose()))
			        : d.spacing;
			if (auto problem = ImageIo::gridProblem(keptSpacing, ImageIo::originOf(toWorld, d), ItkImageFile::name(format)))
				return ImageFailure{*problem};
			// ITK's NIfTI reader gives a vector image of one slice two axes: its placement off the plane would be lost.
			if (format == ItkImageFile::Format::Nifti && d.channels > 1 && d.slices == 1 && !ImageIo::isPlanar(toWorld, d))
				return ImageFailure{"a single slice of several channels placed off the plane z = 0 (or with a slice spacing other "
				                    "than 1) would not read back in place; save it as NRRD or MetaImage"};

			const unsigned n = set.size() > 1 ? 4 : 3;
			const std::optional<std::pair<double, double>> timeAxis = timeAxisOf(set, path);
			const auto [timeSpacing, timeOrigin] = timeAxis.value_or(std::pair(1.0, 0.0));
			if (auto problem = ImageIo::frameTimesProblem(timeSpacing, timeOrigin))
				return ImageFailure{*problem};
			const Eigen::Vector3d origin = ImageIo::originOf(toWorld, d);
			if (format == ItkImageFile::Format::Nifti)
			{
				warnOfNiftiDirection(toWorld.topLeftCorner<3, 3>(), path);
				warnOfNiftiOrigin(origin, d.spacing, path);
			}
			itk::ImageIOBase::Pointer io = createIo(format);
			io->SetNumberOfDimensions(n);
			const Eigen::Vector3i dims = d.dimensions();
			itk::ImageIORegion region(n);
			for (unsigned i = 0; i < n; ++i)
			{
				const bool space = i < 3;
				io->SetDimensions(i, space ? unsigned(dims[int(i)]) : unsigned(set.size()));
				io->SetSpacing(i, space ? d.spacing[int(i)] : timeSpacing);
				io->SetOrigin(i, space ? origin[int(i)] : timeOrigin);
				std::vector<double> axis(n, 0.0);
				for (unsigned j = 0; j < n; ++j)
					axis[j] = (space && j < 3) ? toWorld(int(j), int(i)) : double(i == j);
				io->SetDirection(i, axis);
				region.SetIndex(i, 0);
				region.SetSize(i, io->GetDimensions(i));
			}
			if (scaling)
			{
				auto* niftiIo = dynamic_cast<itk::NiftiImageIO*>(io.GetPointer());
				niftiIo->SetRescaleSlope(scaling->first);
				niftiIo->SetRescaleIntercept(scaling->second);
			}
			io->SetComponentType(componentOf(d.pixelType));
			io->SetNumberOfComponents(unsigned(d.channels));
			io->SetPixelType(d.channels > 1 ? itk::IOPixelEnum::VECTOR : itk::IOPixelEnum::SCALAR);
			// Channels that are a symmetric matrix are written as one: NIfTI's intent 1005 (its lower triangle, which
			// ITK's writer turns them into) and NRRD's 3D-symmetric-matrix by ITK, a NRRD 3D-masked-symmetric-matrix
			// into ITK's header after. What the format names no kind for is told of.
			bool maskedKind = false;
			if (const std::optional<int> rows = ImageIo::symmetricMatrixRows(set))
			{
				const bool masked =
				    set.components().get<ChannelKindComponent>()->kind() == ChannelKindComponent::Kind::MaskedSymmetricMatrix;
				maskedKind = masked && format == ItkImageFile::Format::Nrrd;
				if (!masked && (format == ItkImageFile::Format::Nifti || *rows == 3))
					io->SetPixelType(itk::IOPixelEnum::SYMMETRICSECONDRANKTENSOR);
				else if (!maskedKind)
					QV_LOG_WARN(kItkImageFileCategory, "{}",
					            ImageIo::channelKindNotKept(set, path,
					                                        masked
					                                            ? "NIfTI names no symmetric matrix after a mask"
					                                            : "NRRD's kind of a symmetric matrix is written for a 3-by-3 one alone"));
			}
			// ITK's NIfTI writer takes file names apart ("y.nii" for "y.nii.nii", "x.nii.gz" for "x.nii.gz.nii"): it
			// writes a name of ours beside the target, which then takes the target's place. The frame times' unit and
			// the time of the first frame go into the header after ITK wrote it.
			const bool nifti = format == ItkImageFile::Format::Nifti;
			const bool timeFields = nifti && n == 4 && timeAxis;
			const bool gzipped = nifti ? IoAlgorithm::hasExtension(path, {"nii.gz"}) : compress;
			std::optional<Filesystem::TemporaryFile> ours;
			if (nifti)
			{
				ours.emplace(Filesystem::temporaryBeside(path, ".nii").str());
				// Made private before ITK writes into it, so that nothing else is at that name meanwhile.
				if (!ours->create())
					return ImageFailure{Filesystem::systemError(errno)};
			}
			const std::string fileName = ours ? ours->path().str() : path;
			io->SetFileName(fileName);
			io->SetIORegion(region);
			io->SetUseCompression(gzipped && !nifti);
			if (gzipped)
			{
				const Compressed file{path, fileName, dataFile, format, timeFields ? std::optional(timeOrigin) : std::nullopt, maskedKind};
				writing = fileName;
				return saveCompressed(*io, frames, file);
			}

			const size_t frameBytes = size_t(frames.front()->byteSize());
			std::vector<uint8_t> joined;
			const void* pixels = frames.front()->data();
			if (frames.size() > 1)
			{
				joined.resize(frameBytes * frames.size());
				for (size_t i = 0; i < frames.size(); ++i)
					std::memcpy(joined.data() + i * frameBytes, frames[i]->data(), frameBytes);
				pixels = joined.data();
			}
			writing = fileName;
			{
				const auto turn = nrrdTurn(format);
				io->WriteImageInformation();
				io->Write(pixels);
			}
			// ITK's libraries write the whole file at once: its write-back starts now, while the rest is checked and moved.
			Filesystem::startWriteBack(dataFile.empty() ? fileName : dataFile);
			if (auto f = checkWritten(fileName, format, false, dataFile, uint64_t(frameBytes) * frames.size()))
				return f;
			if (maskedKind)
				writeMaskedKind(fileName, !dataFile.empty());
			if (!ours)
				return std::nullopt;
			if (timeFields)
				writeTimeFields(fileName, timeOrigin);
			if (!ours->giveNewFileAccess())
				return ImageFailure{Filesystem::systemError(errno)};
			if (std::string reason; !Filesystem::replaceByRename(ours->path(), path, &reason))
				return ImageFailure{reason};
			return std::nullopt;
		}

		void reportImageFailure(const std::string& what, const std::string& path, ItkImageFile::Format format, const ImageFailure& f,
		                        std::string* error)
		{
			const std::string message = fmt::format("Could not {} {} '{}': {}", what, ItkImageFile::name(format), path, f.message);
			QV_LOG_ERROR(kItkImageFileCategory, "{}", message);
			if (error)
				*error = message;
		}

		/// The NRRD library's errors come as a chain of lines, the innermost cause last ("[nrrd] _nrrdEncodingRaw_read:
		/// fread got only …"): the first line and that cause make the one line of the message.
		ImageFailure fromItk(const itk::ExceptionObject& e)
		{
			const std::string text = ImageIo::itkExceptionText(e);
			const std::vector<std::string> parts = String::split(text, "\n");
			if (parts.size() < 2)
				return ImageFailure{text};
			std::string cause = String::trim(parts.back());
			if (String::startsWith(cause, "[nrrd] "))
				cause.erase(0, 7);
			return ImageFailure{String::trim(parts.front()) + " " + cause};
		}
	} // namespace

	std::vector<std::string> ItkImageFile::extensions(Format format)
	{
		if (format == Format::Nifti)
			return {"nii.gz", "nii"};
		return {"nrrd", "nhdr"};
	}

	std::string ItkImageFile::name(Format format)
	{
		return format == Format::Nifti ? "NIfTI" : "NRRD";
	}

	std::unique_ptr<SharedImageSet> ItkImageFile::load(const std::string& path, Format format, std::string* error)
	{
		std::unique_ptr<SharedImageSet> set;
		std::optional<ImageFailure> failure;
		try
		{
			failure = loadInto(path, format, set);
		}
		catch (const itk::ExceptionObject& e)
		{
			failure = fromItk(e);
		}
		catch (const std::exception& e)
		{
			failure = ImageFailure{e.what()};
		}
		if (failure)
		{
			reportImageFailure("load", path, format, *failure, error);
			return nullptr;
		}
		return set;
	}

	std::optional<ImageSizes> ItkImageFile::headerSizes(const std::string& path, Format format)
	{
		// A FIFO would hold the header's reader until a writer comes.
		if (Filesystem::whyNotRegularFile(path))
			return std::nullopt;
		std::vector<uint64_t> axes;
		try
		{
			if (format == Format::Nifti)
			{
				const std::optional<ImageIo::NiftiHeader> header = ImageIo::readNiftiHeader(path);
				if (!header)
					return std::nullopt;
				axes = ImageIo::niftiImageSizes(*header);
			}
			else
			{
				// As the reader lays the axes out (readNrrdPlacement): the components' axis apart, the frames' last.
				const ImageIo::NrrdHeader header = ImageIo::readNrrdHeader(path);
				ImageIo::checkNrrdFields(header);
				const ImageIo::NrrdLayout layout = ImageIo::nrrdLayout(header);
				for (const size_t axis : layout.imageAxes)
					axes.push_back(layout.sizes[axis]);
				if (const std::optional<size_t> time = ImageIo::nrrdTimeAxis(header, layout, ImageIo::nrrdPlacement(header, layout)))
					std::rotate(axes.begin() + long(*time), axes.begin() + long(*time) + 1, axes.end());
			}
		}
		catch (const std::exception&)
		{
			// The read refuses the header, in its own words.
			return std::nullopt;
		}
		if (axes.empty() || axes.size() > 4 ||
		    std::any_of(axes.begin(), axes.end(), [](uint64_t size) { return size < 1 || size > uint64_t(INT_MAX); }))
			return std::nullopt;
		ImageSizes sizes;
		for (size_t i = 0; i < axes.size(); ++i)
			(i < 3 ? sizes.dimensions[i] : sizes.frames) = int64_t(axes[i]);
		return sizes;
	}

	std::optional<std::string> ItkImageFile::saveProblem(const ImageSizes& sizes, Format format)
	{
		if (format != Format::Nifti)
			return std::nullopt;
		// NIfTI-1 keeps each size in a 16-bit signed dim[]; NIfTI-2 would hold more, but ITK's NIfTI writer and most
		// readers take NIfTI-1 alone.
		constexpr int MaxSize = 32767;
		const char* const axes[] = {"x", "y", "z (slices)"};
		std::string over;
		for (size_t i = 0; i < 3 && over.empty(); ++i)
			if (sizes.dimensions[i] > MaxSize)
				over = fmt::format("the image has {} along axis {}", sizes.dimensions[i], axes[i]);
		if (over.empty() && sizes.frames > MaxSize)
			over = fmt::format("the image set has {} frames, its fourth axis", sizes.frames);
		if (over.empty())
			return std::nullopt;
		return fmt::format("NIfTI-1 holds at most {} pixels along an axis, and {}: write it as NRRD (.nrrd, .nhdr), MetaImage "
		                   "(.mha, .mhd) or .qvx, which hold more",
		                   MaxSize, over);
	}

	std::optional<std::string> ItkImageFile::saveProblem(const SharedImageSet& set, Format format)
	{
		return set.empty() ? std::nullopt : saveProblem(ImageSizes::of(set), format);
	}

	bool ItkImageFile::save(const SharedImageSet& set, const std::string& path, Format format, std::string* error, bool compress)
	{
		std::optional<ImageFailure> failure;
		std::string writing;
		// A detached NRRD header writes its pixels to "name.raw" or "name.raw.gz".
		const std::string dataFile = format == Format::Nrrd && IoAlgorithm::hasExtension(path, {"nhdr"})
		                                 ? IoAlgorithm::derivedPath(path, {"nhdr"}, "", compress ? "raw.gz" : "raw")
		                                 : std::string();
		try
		{
			failure = saveTo(set, path, format, compress, dataFile, writing);
		}
		catch (const itk::ExceptionObject& e)
		{
			failure = fromItk(e);
			// ITK's libraries say that a write fell short ("fwrite wrote only ..."), not why.
			std::optional<std::string> cause;
			for (const std::string& file : {dataFile, writing})
				if (!cause && !file.empty() && (file == writing || Filesystem::Path(file).exists()))
					cause = Filesystem::whyWritingFails(file);
			if (cause)
				failure->message = *cause + " (" + failure->message + ")";
		}
		catch (const std::exception& e)
		{
			failure = ImageFailure{e.what()};
		}
		if (failure)
		{
			// Nothing half-written stays behind; NIfTI is written under a name of ours, which goes by itself.
			if (writing == path)
			{
				Filesystem::remove(Filesystem::Path(path));
				if (!dataFile.empty())
					Filesystem::remove(Filesystem::Path(dataFile));
			}
			reportImageFailure("save", path, format, *failure, error);
			return false;
		}
		return true;
	}
} // namespace Quorvane
