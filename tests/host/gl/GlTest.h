#pragma once

#include "common/ScopedEnvironment.h"
#include "host/gl/ContextManager.h"
#include "host/imagemath/ImageMath.h"
#include "host/imagemath/TestImages.h"

#include <gtest/gtest.h>

#include <memory>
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

		/// While it lives the GPU-if device settings use the software renderer too, as QUORVANE_GL_SOFTWARE=1
		/// lets a user choose: tests of the default device's GPU path then run on llvmpipe.
		struct SoftwareRendererForDefaults
		{
			QuorvaneTest::ScopedEnvironment environment{"QUORVANE_GL_SOFTWARE", "1"};
		};

		using ImageMathTest::makeImage;
		using ImageMathTest::stored;

		/// A copy of an image with the same pixels, living on the GPU as well.
		inline std::shared_ptr<SharedImage> onGpu(const SharedImage& img)
		{
			std::shared_ptr<SharedImage> copy(img.clone());
			copy->gl();
			return copy;
		}
	} // namespace GlTest
} // namespace Quorvane
