#include "host/imaging/io/ImageIoUtils.h"

#include "host/files/Filesystem.h"
#include "host/imaging/ChannelKindComponent.h"
#include "host/imaging/ChannelValues.h"
#include "host/imaging/SharedImageSet.h"

#include <Eigen/Dense>
#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace Quorvane
{
	namespace ImageIo
	{
		namespace
		{
			Eigen::Vector3d halfExtentOf(const ImageDescriptor& d)
			{
				return 0.5 * (d.dimensions().cast<double>() - Eigen::Vector3d::Ones()).cwiseProduct(d.spacing);
			}

			/// The lowest and highest value of a pixel type.
			std::pair<double, double> rangeOf(PixelType t)
			{
				return dispatchPixelType(t, [](auto v)
				                         { return std::make_pair(double(std::numeric_limits<decltype(v)>::lowest()),
				                                                 double(std::numeric_limits<decltype(v)>::max())); });
			}

			/// The narrowest integer type that holds every whole number of [lo, hi], or nothing.
			std::optional<PixelType> integerTypeHolding(double lo, double hi)
			{
				for (PixelType t : {PixelType::UByte, PixelType::Byte, PixelType::UShort, PixelType::Short, PixelType::UInt, PixelType::Int})
					if (rangeOf(t).first <= lo && hi <= rangeOf(t).second)
						return t;
				return std::nullopt;
			}

			PixelType realValueType(const MemImage& mem)
			{
				const ImageDescriptor& d = mem.descriptor();
				bool whole = true, asFloat = true;
				double lo = std::numeric_limits<double>::infinity(), hi = -lo;
				for (int c = 0; c < d.channels; ++c)
					for (double v : ChannelValues::readDouble(mem, c))
					{
						whole = whole && std::isfinite(v) && v == std::trunc(v);
						asFloat = asFloat && (std::isnan(v) || double(float(v)) == v);
						lo = std::min(lo, v);
						hi = std::max(hi, v);
					}
				if (whole)
				{
					std::optional<PixelType> type;
					if (isIntegerPixelType(d.pixelType))
					{
						const auto [first, last] = rangeOf(d.pixelType);
						const double a = d.storageToValue(first), b = d.storageToValue(last);
						type = integerTypeHolding(std::floor(std::min(a, b)), std::ceil(std::max(a, b)));
					}
					if (!type)
						type = integerTypeHolding(lo, hi);
					if (type)
						return *type;
				}
				return asFloat ? PixelType::Float : PixelType::Double;
			}
		} // namespace

		Eigen::Matrix4d matrixToWorldFromOrigin(const Eigen::Matrix3d& direction, const Eigen::Vector3d& origin, const ImageDescriptor& d)
		{
			Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
			m.topLeftCorner<3, 3>() = direction;
			m.topRightCorner<3, 1>() = origin + direction * halfExtentOf(d);
			return m;
		}

		Eigen::Vector3d originOf(const Eigen::Matrix4d& toWorld, const ImageDescriptor& d)
		{
			return toWorld.topRightCorner<3, 1>() - toWorld.topLeftCorner<3, 3>() * halfExtentOf(d);
		}

		bool isPlanar(const Eigen::Matrix4d& toWorld, const ImageDescriptor& d)
		{
			const Eigen::Matrix3d a = toWorld.topLeftCorner<3, 3>();
			return d.slices == 1 && a(2, 0) == 0 && a(2, 1) == 0 && a(0, 2) == 0 && a(1, 2) == 0 && a(2, 2) == 1 && originOf(toWorld, d)[2] == 0 &&
			       d.spacing[2] == 1;
		}

		std::optional<std::string> placementProblem(const Eigen::Matrix4d& toWorld, const std::string& directionName)
		{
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
			const double magnitude = std::abs(value);
			return value == 0.0 || (magnitude >= MinPlacementMagnitude && magnitude <= MaxPlacementMagnitude);
		}

		std::string numberText(double value)
		{
			const float single = static_cast<float>(value);
			return std::isfinite(value) && double(single) == value ? fmt::format("{}", single) : fmt::format("{}", value);
		}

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
			const Eigen::Matrix3d axes = direction.colwise().normalized();
			const Eigen::JacobiSVD<Eigen::Matrix3d> svd(axes, Eigen::ComputeFullU | Eigen::ComputeFullV);
			NearestRotation r;
			r.rotation = svd.matrixU() * svd.matrixV().transpose();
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
			const std::optional<int> rows = kind && !set.empty() ? kind->matrixRows(set.get(0)->descriptor().channels) : std::nullopt;
			return rows && *rows >= 2 ? rows : std::nullopt;
		}

		std::string channelKindNotKept(const SharedImageSet& set, const std::string& path, const std::string& why)
		{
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
				if (name.empty())
					continue;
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
			return fmt::format("{} holds {} bytes of pixel data, {} more than the header declares ({}); they are not read", which, found,
			                   found - declared, declared);
		}

		std::string dataAfterCompressed(const std::string& which, uint64_t after, const std::string& compression)
		{
			return fmt::format("{} holds {} bytes after the end of its {} data; they are not read", which, after, compression);
		}

		std::unique_ptr<MemImage> withRealValues(const MemImage& mem)
		{
			const ImageDescriptor& d = mem.descriptor();
			if (d.storesValues())
				return nullptr;
			ImageDescriptor real = d;
			real.pixelType = realValueType(mem);
			real.shift = 0.0;
			real.scale = 1.0;
			auto out = MemImage::create(real, MemImage::Fill::Uninitialized);
			for (int c = 0; c < d.channels; ++c)
				ChannelValues::write(*out, c, ChannelValues::readDouble(mem, c).data());
			return out;
		}
	} // namespace ImageIo
} // namespace Quorvane
