#pragma once

#include "host/imagemath/ExprBase.h"

namespace Quorvane
{
	namespace ImageMath
	{
		/// A leaf whose three channels are the coordinates of each pixel (a channel from 3 on reads 1.0);
		/// it reads no pixels. Built from one image, or from the frames of a set (frame i in frame i).
		class Coordinates : public ExprBaseTpl<Coordinates>
		{
		public:
			static constexpr bool isSetLevel = false;

			/// One descriptor and image-to-world matrix per frame.
			Coordinates(std::vector<ImageDescriptor> descriptors, std::vector<Eigen::Matrix4d> imageToWorld, CoordinateType type);

			CoordinateType type() const { return m_type; }
			const std::vector<ImageDescriptor>& descriptors() const { return m_descriptors; }

			/// The coordinate of pixel (x, y, z) along axis c, in the leaf's first frame.
			double value(int x, int y, int z, int c) const;
			/// The affine map from pixel index (x, y, z, 1) to the three coordinates (GPU side).
			Eigen::Matrix4d pixelToCoordinate() const;

			ImageDescriptor imgDesc() const;
			int numImgs() const { return static_cast<int>(m_descriptors.size()); }
			DeviceStrategy deviceStrategy() const { return Any; }
			Coordinates convertToSharedImgExpr(size_t i) const;
			internal::LeafCpu toCpu(internal::PrepareContext& ctx, int& channels) const;

			void tagAndAssignNames(internal::GlNames& names, internal::GlCounters& counters, const std::string& prefix) const;
			std::string evalString(bool tagNames = false) const;
			void getUniformDefinitionList(std::string& out) const;
			void getVariableDefinitionList(std::string& out) const;
			bool setArguments(UniformSink& sink, const std::string& prefix) const;
			void collectImages(std::vector<internal::GlImageBinding>&) const {}

		private:
			std::vector<ImageDescriptor> m_descriptors;
			std::vector<Eigen::Matrix4d> m_imageToWorld;
			CoordinateType m_type;
			mutable internal::LeafGlName m_gl;
		};

		Coordinates makeCoordinates(const SharedImage& image, CoordinateType type = CoordinateType::World);
		Coordinates makeCoordinates(const SharedImageSet& set, CoordinateType type = CoordinateType::World);
	} // namespace ImageMath
} // namespace Quorvane
