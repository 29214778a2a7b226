#pragma once

#include "host/gl/ContextManager.h"
#include "host/imagemath/ImageMath.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace Quorvane
{
	namespace GlTest
	{
		/// Tests that need a GL context: one is current for the test's duration and none afterwards, so that
		/// later tests in the process see the state they expect. Without GL they skip, saying why.
		class GlFixture : public ::testing::Test
		{
		protected:
			void SetUp() override
			{
				m_context = GL::ContextManager::get().createContext();
				if (!m_context->valid())
					GTEST_SKIP() << "No OpenGL context can be made here (" << GL::ContextManager::get().status()
					             << "); the GPU paths are not tested.";
			}
			void TearDown() override { m_context.reset(); }

		private:
			std::unique_ptr<GL::Context> m_context;
		};

		/// A CPU image of `type` whose stored elements are `values` (the rest zero).
		inline std::shared_ptr<SharedImage> makeImage(PixelType type, int w, int h, int d, int c, const std::vector<double>& values = {},
		                                              double shift = 0.0, double scale = 1.0)
		{
			ImageDescriptor desc(type, w, h, d, c);
			desc.shift = shift;
			desc.scale = scale;
			auto img = std::make_shared<SharedImage>(desc);
			if (values.size() > img->mem()->numberOfElements())
				throw std::invalid_argument("makeImage: more values than elements");
			for (size_t i = 0; i < values.size(); ++i)
				ImageMath::Conversion::storeOne(storagePixelType(type), values[i], img->mem()->data(), i, 0.0, 1.0, true);
			return img;
		}

		/// The stored elements as doubles.
		inline std::vector<double> stored(const SharedImage& img)
		{
			const MemImage* mem = img.mem();
			std::vector<double> out(mem->numberOfElements());
			for (size_t i = 0; i < out.size(); ++i)
				out[i] = ImageMath::Conversion::loadOne(storagePixelType(img.descriptor().pixelType), mem->data(), i, 0.0, 1.0, true);
			return out;
		}

		/// A copy of an image with the same pixels, living on the GPU as well.
		inline std::shared_ptr<SharedImage> onGpu(const SharedImage& img)
		{
			std::shared_ptr<SharedImage> copy(img.clone());
			copy->gl();
			return copy;
		}
	} // namespace GlTest
} // namespace Quorvane
