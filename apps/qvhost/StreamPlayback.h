#pragma once

#include "apps/qvhost/Host.h"
#include "host/imaging/DataList.h"

#include <memory>
#include <string>

namespace Quorvane
{
	class ImageSeriesStream;
}

namespace Quorvane::QvHost
{
	/// The frames of a file, or of the files of a folder in name order, as an image stream: every image of every
	/// image set read, one frame each. Files of a folder that no image reader takes by their extension are
	/// skipped, with one warning naming them (unless they are an image file's own, as the ".raw" beside a ".mhd"
	/// is). Throws CommandError when a file an image reader takes cannot be read, when the file given is one
	/// that no image reader takes, or when there is no frame.
	std::unique_ptr<ImageSeriesStream> openFrameSeries(Host& host, const std::string& path);

	/// Plays the series through the streams an algorithm made of it: starts the series and every stream of the
	/// output, plays the frames one by one, waiting after each until every output stream is done with it (so that
	/// none is dropped), and closes the series. Each output stream is then replaced, in place, by the image set of
	/// the frames it emitted. Throws CommandError when an output stream does not start or emits nothing.
	void playThrough(Host& host, ImageSeriesStream& series, OwningDataList& output);
} // namespace Quorvane::QvHost
