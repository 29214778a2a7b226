#pragma once

#include "host/imaging/io/ByteReader.h"
#include "host/imaging/io/ByteWriter.h"

#include <cstdint>
#include <memory>

namespace Quorvane
{
	class Data;
	class Progress;

	/// Writes and reads the blocks of one or more data classes in the native data file. Registered at run time
	/// with QuorvaneFile::addPlugin. The file frames each block (type, length) and stores the data's name and
	/// saved components itself; a plug-in only sees its own payload.
	///
	/// Reading: the reader covers exactly the block's payload; every read is bounds-checked and throws
	/// ByteReader::Error on short or corrupt data, which the file turns into a failed load (a plug-in may also
	/// catch it to report its own message and return false). Payload bytes a plug-in leaves unread are ignored.
	class QuorvaneFilePlugin
	{
	public:
		virtual ~QuorvaneFilePlugin() = default;

		/// A new, empty object for a block of this type, or null when the type is not the plug-in's.
		/// The second argument is reserved and passed as 0.
		virtual std::unique_ptr<Data> loadInstance(uint32_t blockType, uint32_t reserved) const = 0;
		/// The block type under which the plug-in writes the data, or 0 when it does not handle it (or for null).
		virtual uint32_t saveType(const Data* data) const = 0;
		/// Fills data, made by loadInstance for the same block type, from the payload.
		virtual bool load(uint32_t blockType, Data* data, ByteReader& in, Progress* progress) = 0;
		/// Writes the payload of the data's block.
		virtual bool save(Data* data, ByteWriter& out, Progress* progress) = 0;

		bool canSave(const Data& data) const { return saveType(&data) != 0; }
	};
} // namespace Quorvane
