#pragma once

// The attributes of a DICOM data set as the DICOM reader reads them: numbers read whole and checked, texts without
// their padding, and the reader's error. Only for the DICOM reader (Dicom.cpp and detail/Dicom*).

#include "host/imaging/Data.h"

#include <Eigen/Core>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class DcmElement;
class DcmItem;
class DcmObject;
class DcmTag;
class DcmTagKey;

namespace Quorvane::DicomReader
{
	/// Why a file or a series cannot be read, in the reader's words ("Cannot read DICOM 'x.dcm': ...").
	class DicomError : public std::runtime_error
	{
	public:
		using std::runtime_error::runtime_error;
	};

	[[noreturn]] void fail(const std::string& path, const std::string& what);

	/// The first item of a sequence of `parent`, or null.
	DcmItem* firstItem(DcmItem* parent, const DcmTagKey& sequence);

	/// What a container holds, in its order: the items of a sequence (or the fragments of compressed pixel data, the
	/// table of frame offsets first), the elements of an item or data set. Listed in one pass: DCMTK's getItem(i)
	/// walks its list from the first item, so a loop over the items of it takes time in the square of their number.
	/// Empty of a null container.
	std::vector<DcmObject*> itemsOf(DcmObject* container);

	/// The text of a string element as the file holds it, read past any NUL byte in it (DCMTK's conversions stop
	/// there), without the blanks around it and the NUL bytes some writers pad with.
	std::string elementText(DcmElement* element);

	/// The numbers of a decimal attribute, or nothing when it is absent or empty. A value that is present but
	/// does not hold `count` finite numbers (any number when count is 0) fails the file: a damaged geometry
	/// or rescale must not quietly give way to a default. Text values are read whole, each a decimal number (a
	/// comma that plainly stands for the decimal point is read so, with a warning); binary ones (FD, FL) as
	/// they are.
	std::optional<std::vector<double>> readNumberList(DcmItem* item, const DcmTagKey& tag, const std::string& path, unsigned long count);

	template <int N> std::optional<Eigen::Matrix<double, N, 1>> readNumbers(DcmItem* item, const DcmTagKey& tag, const std::string& path)
	{
		const auto v = readNumberList(item, tag, path, N);
		if (!v)
			return std::nullopt;
		return Eigen::Matrix<double, N, 1>(Eigen::Map<const Eigen::Matrix<double, N, 1>>(v->data()));
	}

	std::optional<double> readNumber(DcmItem* item, const DcmTagKey& tag, const std::string& path);

	/// NumberOfFrames, an integer string: an optional sign and digits, padded with spaces (or at its end, as some writers pad,
	/// NUL bytes), at most 12 characters. DCMTK's conversion wraps values beyond 32 bits and stops at the first
	/// character that is no digit ("1e3" gives 1), so the whole text is read here, past any NUL byte in it. Absent
	/// or empty, the file has one frame.
	int readFrameCount(DcmItem* ds, const std::string& path);

	/// An attribute of the image's layout (Rows, BitsStored, ...), binary as the format stores it; one written as
	/// text (an integer string, or a VR that converters chose) must be a whole number, not just begin with one.
	int readInteger(DcmItem* item, const DcmTagKey& tag, int fallback, const std::string& path);

	std::string readText(DcmItem* item, const DcmTagKey& tag);

	Data::Modality modalityOf(const std::string& text);

	/// An element as messages name it: its keyword where the dictionary knows it, and its tag.
	std::string elementName(DcmTag tag);
} // namespace Quorvane::DicomReader
