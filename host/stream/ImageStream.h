#pragma once

#include "host/stream/Stream.h"

namespace Quorvane
{
	/// A stream whose packets are ImageStreamData frames.
	class ImageStream : public Stream, public Selectable
	{
	public:
		using Stream::Stream;

		Kind kind() const override { return StreamKind::Image; }
		std::string describe() const override { return "ImageStream"; }
		/// One element: the newest frame.
		int size() const override { return 1; }
	};
} // namespace Quorvane
