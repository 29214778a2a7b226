/*
 * Declares the exception types of the library, stamped out by one macro so that they differ only
 * in name and base. Each carries nothing but its message, which is handed down to
 * std::runtime_error and comes back from what(). A handler for std::runtime_error therefore
 * catches them all, and narrower handlers tell the failures apart by type.
 */
#pragma once

#include <stdexcept>
#include <string>

namespace Quorvane::ML
{
// Base must already be declared and constructible from a std::string. The expansion ends with its
// own semicolon, so the uses below have none.
#define QV_ML_EXCEPTION(Name, Base)                                                                                                        \
	class Name : public Base                                                                                                               \
	{                                                                                                                                      \
	public:                                                                                                                                \
		explicit Name(const std::string& what)                                                                                             \
		    : Base(what)                                                                                                                   \
		{                                                                                                                                  \
		}                                                                                                                                  \
	};

	// As the base of ImageSamplersException and PixelTypeException, this type catches both. In a
	// chain of handlers the derived types must come first, or the OperationException handler takes
	// them.
	QV_ML_EXCEPTION(OperationException, std::runtime_error)
	QV_ML_EXCEPTION(ImageSamplersException, OperationException)
	/// An operation's refusal of a frame's pixel type (or of values the type cannot hold): Operation::process adds the
	/// field the frame came from.
	QV_ML_EXCEPTION(PixelTypeException, OperationException)
	QV_ML_EXCEPTION(DataItemException, std::runtime_error)
	QV_ML_EXCEPTION(DataElementException, std::runtime_error)
	QV_ML_EXCEPTION(DataLoaderException, std::runtime_error)
	QV_ML_EXCEPTION(ParamException, std::runtime_error)
	QV_ML_EXCEPTION(MLModelException, std::runtime_error)
	QV_ML_EXCEPTION(MetricException, std::runtime_error)
	QV_ML_EXCEPTION(IOError, std::runtime_error)
	QV_ML_EXCEPTION(FileNotFoundError, std::runtime_error)

#undef QV_ML_EXCEPTION
} // namespace Quorvane::ML
