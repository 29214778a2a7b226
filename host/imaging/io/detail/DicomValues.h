#pragma once

// The numbers of DICOM's text values, read as the format defines them: DCMTK's conversion reads a value by its
// leading characters ("2,5" as 2, "-1024HU" as -1024). Only for Dicom.cpp.

#include <optional>
#include <string>

namespace Quorvane::ImageIo
{
	/// One value of a decimal string (DS), read.
	struct DecimalValue
	{
		enum class Kind
		{
			/// A decimal number: an optional sign, digits with an optional decimal point, an optional exponent.
			Number,
			/// A decimal number but for a comma where its decimal point belongs ("2,5"), as a writer in a locale
			/// that writes them so makes it; read as that number.
			CommaForPoint,
			/// Digits around a comma that may as well mark thousands ("1,500", "-1,024"): no number to read.
			AmbiguousComma,
			/// "nan", "inf" or "infinity", or a decimal number beyond the range of double.
			NotFinite,
			/// Anything else.
			None
		};
		Kind kind = Kind::None;
		double value = 0.0; ///< for Number and CommaForPoint
	};
	/// Reads one value of a decimal string; blanks around it (and NUL bytes after it, as some writers pad) are no
	/// part of it.
	DecimalValue decimalValue(const std::string& text);
} // namespace Quorvane::ImageIo
