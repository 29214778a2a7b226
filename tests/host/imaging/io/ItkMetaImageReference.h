#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvane
{
	/// The pixel bytes of a MetaImage file as ITK's MetaImage reader reads them (as stored, channels interleaved):
	/// the reference that the files we write are taken by the field's own tools. Empty, with ITK's reason in
	/// `error`, when it refuses the file. Only this file's source includes ITK.
	std::vector<uint8_t> itkMetaImageBytes(const std::string& path, std::string& error);
} // namespace Quorvane
