#pragma once

#include "host/imaging/DataComponent.h"

#include <memory>
#include <utility>

namespace Quorvane
{
	class SharedImage;

	/// The second base of an algorithm that can also process images one at a time, as a stream hands them
	/// over. The host switches it into sequential mode before it hands over the first image.
	class SequentialImageProcessor
	{
	public:
		using Result = std::pair<std::shared_ptr<SharedImage>, DataComponentList>;

		virtual ~SequentialImageProcessor() = default;

		/// The processed image and its components; no image when the processor could not process it.
		virtual Result processImage(const SharedImage& image, const DataComponentList& components) const = 0;

		virtual void setSequentialMode(bool on) { m_sequentialMode = on; }
		virtual bool isSequentialMode() const { return m_sequentialMode; }

	private:
		bool m_sequentialMode = false;
	};
} // namespace Quorvane
