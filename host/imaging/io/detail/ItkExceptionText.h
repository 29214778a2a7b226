#pragma once

// Only for sources that call ITK's IO classes; no header of ours includes it.
#include "host/core/StringUtils.h"

#include <itkMacro.h>

#include <string>

namespace Quorvane::ImageIo
{
	/// ITK's descriptions start with the class and the object's address ("ITK ERROR: NrrdImageIO(0x55…): "); the
	/// rest is what the user needs. ITK's libraries quote the file's own bytes, so each line is made printable.
	inline std::string itkExceptionText(const itk::ExceptionObject& e)
	{
		std::string text = String::trim(e.GetDescription());
		const size_t tag = text.find("ERROR: ");
		const size_t end = tag == std::string::npos ? tag : text.find("): ", tag);
		if (end != std::string::npos)
			text = text.substr(end + 3);
		std::string shown;
		for (const std::string& line : String::split(text, "\n"))
			shown += (shown.empty() ? "" : "\n") + String::printable(line, line.size());
		return shown;
	}
} // namespace Quorvane::ImageIo
