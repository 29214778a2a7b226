/*
 * Provides pixel coordinates as an expression leaf, as a computed source on the CPU and through
 * one matrix on the GPU. value() and pixelToCoordinate() hold the same mapping in two forms, so a
 * change to a coordinate type must be made in both. Both read the first frame only;
 * convertToSharedImgExpr() cuts a frame out as a leaf of its own. For the GPU, tagAndAssignNames()
 * has to run first, since the definition lists and setArguments() read what it stores in m_gl.
 */
#include "host/imagemath/Coordinates.h"

#include "host/imaging/SharedImage.h"
#include "host/imaging/SharedImageSet.h"

#include <cmath>

namespace Quorvane
{
	namespace ImageMath
	{
		namespace
		{
			struct CoordinatesKind
			{
			};
		} // namespace

		Coordinates::Coordinates(std::vector<ImageDescriptor> descriptors, std::vector<Eigen::Matrix4d> imageToWorld, CoordinateType type)
		    : m_descriptors(std::move(descriptors))
		    , m_imageToWorld(std::move(imageToWorld))
		    , m_type(type)
		{
			if (m_descriptors.empty())
				throw std::invalid_argument("ImageMath: coordinates need at least one image");
			// One matrix per frame from here on: missing ones become identity and surplus ones are
			// dropped, so a valid frame index fits both lists.
			m_imageToWorld.resize(m_descriptors.size(), Eigen::Matrix4d::Identity());
		}

		double Coordinates::value(int x, int y, int z, int c) const
		{
			if (c >= 3 || c < 0)
				return 1.0;
			const ImageDescriptor& d = m_descriptors.front();
			const int p[3] = {x, y, z};
			const int n[3] = {d.width, d.height, d.slices};
			// Pixel centres measured from the image centre: with n = 4 and spacing 2, p = 0 gives
			// (0 - 2 + 0.5) * 2 = -3 and p = 3 gives 3.
			auto centred = [&](int a) { return ((p[a] - 0.5 * n[a]) + 0.5) * d.spacing[a]; };
			switch (m_type)
			{
			case CoordinateType::Pixel:
				return p[c];
			case CoordinateType::Image:
				return centred(c);
			case CoordinateType::Texture:
			{
				const double f = 1.0 / n[c];
				// Pixel centres as fractions of the extent: for n = 4, pixel 0 gives 0.125 and
				// pixel 3 gives 0.875.
				return std::fma(f, double(p[c]), f * 0.5);
			}
			case CoordinateType::World:
			default:
			{
				const Eigen::Matrix4d& m = m_imageToWorld.front();
				return m(c, 0) * centred(0) + m(c, 1) * centred(1) + m(c, 2) * centred(2) + m(c, 3);
			}
			}
		}

		Eigen::Matrix4d Coordinates::pixelToCoordinate() const
		{
			const ImageDescriptor& d = m_descriptors.front();
			switch (m_type)
			{
			case CoordinateType::Pixel:
				return Eigen::Matrix4d::Identity();
			case CoordinateType::Image:
				return pixelToImageMatrix(d);
			case CoordinateType::Texture:
			{
				Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
				for (int a = 0; a < 3; ++a)
				{
					const int n = d.dimensions()[a];
					m(a, a) = 1.0 / n;
					m(a, 3) = 0.5 / n;
				}
				return m;
			}
			case CoordinateType::World:
			default:
				return m_imageToWorld.front() * pixelToImageMatrix(d);
			}
		}

		ImageDescriptor Coordinates::imgDesc() const
		{
			ImageDescriptor d = m_descriptors.front();
			d.channels = 3;
			d.pixelType = PixelType::Double;
			d.shift = 0.0;
			d.scale = 1.0;
			return d;
		}

		Coordinates Coordinates::convertToSharedImgExpr(size_t i) const
		{
			const size_t k = internal::servingFrame(m_descriptors.size(), i, "coordinates of");
			// The new leaf starts with a default m_gl, so names given to this one do not carry
			// over.
			return Coordinates({m_descriptors[k]}, {m_imageToWorld[k]}, m_type);
		}

		internal::LeafCpu Coordinates::toCpu(internal::PrepareContext& ctx, int& channels) const
		{
			const ImageDescriptor& d = m_descriptors.front();
			ctx.requireExtent(d.width, d.height, d.slices, "a coordinates leaf");
			// A negative count means that nothing has fixed it yet. A demand above 3 is accepted,
			// as value() gives 1.0 there.
			if (channels < 0)
				channels = 3;
			// The source keeps `this` as a plain pointer, so the leaf must outlive the evaluation.
			return {ctx.addComputed(&internal::loadComputed<Coordinates>, this, channels)};
		}

		void Coordinates::tagAndAssignNames(internal::GlNames& names, internal::GlCounters& counters, const std::string& prefix) const
		{
			m_gl.assign(this, names, counters, typeid(CoordinatesKind), prefix, "coordinates");
		}

		std::string Coordinates::evalString(bool tagNames) const
		{
			return internal::namedLeafText(*this, m_gl, tagNames);
		}

		void Coordinates::getUniformDefinitionList(std::string& out) const
		{
			if (m_gl.declares)
				out += "uniform mat4 " + m_gl.name + "_matrix;\n";
		}

		void Coordinates::getVariableDefinitionList(std::string& out) const
		{
			// qv_pixel is the pixel index of the fragment, provided by the program around the expression.
			if (m_gl.declares)
				out += "vec4 " + m_gl.name + " = " + m_gl.name + "_matrix * vec4(qv_pixel, 1.0);\n";
		}

		bool Coordinates::setArguments(UniformSink& sink, const std::string& prefix) const
		{
			if (!m_gl.declares)
				return false;
			// The suffix must match the one getUniformDefinitionList() declares.
			sink.setUniform(m_gl.argumentName(prefix) + "_matrix", pixelToCoordinate());
			return true;
		}

		Coordinates makeCoordinates(const SharedImage& image, CoordinateType type)
		{
			return Coordinates({image.descriptor()}, {image.matrixToWorld()}, type);
		}

		Coordinates makeCoordinates(const SharedImageSet& set, CoordinateType type)
		{
			std::vector<ImageDescriptor> descriptors;
			std::vector<Eigen::Matrix4d> matrices;
			// Both lists grow in step, so index i means the same frame in each; an empty set ends
			// in the constructor's exception.
			for (const auto& img : set.images())
			{
				descriptors.push_back(img->descriptor());
				matrices.push_back(img->matrixToWorld());
			}
			return Coordinates(std::move(descriptors), std::move(matrices), type);
		}
	} // namespace ImageMath
} // namespace Quorvane
