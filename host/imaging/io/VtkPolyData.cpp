/*
 * Parses legacy VTK polygonal data in one forward pass over the bytes and returns the surface.
 * Parser::read checks the header, then takes one declaring line at a time and hands it to the
 * reader for its keyword, which must consume just the data that line declares, so that the
 * position stands before the next declaring line. The readers get their numbers through
 * readValues, which deals with text or binary and either stores or skips. POINT_DATA and CELL_DATA
 * set the tuple count that the attribute sections after them depend on. Problems are thrown as
 * exceptions that say what was wrong and, for most, where.
 */
#include "host/imaging/io/VtkPolyData.h"

#include "host/core/ParamTraits.h"
#include "host/core/StringUtils.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace Quorvane::VtkPolyData
{
	namespace
	{
		// How the bytes of a binary value are interpreted. Kept apart from the type's name because
		// several names share one kind, such as "long" and "vtktypeint64".
		enum class Kind
		{
			U8,
			I8,
			U16,
			I16,
			U32,
			I32,
			U64,
			I64,
			F32,
			F64
		};

		// One row of the type table. The kind and byte count matter for binary data only; numbers
		// in text are parsed the same way whatever their type.
		struct DataType
		{
			const char* name;
			Kind kind;
			unsigned bytes;
		};

		// Matched in lower case. "long" takes 8 bytes, as on the 64-bit systems that write such files; VTK writes
		// vtkIdType arrays as 32-bit integers.
		constexpr DataType kDataTypes[] = {
		    {"unsigned_char", Kind::U8, 1},  {"char", Kind::I8, 1},          {"unsigned_short", Kind::U16, 2}, {"short", Kind::I16, 2},
		    {"unsigned_int", Kind::U32, 4},  {"int", Kind::I32, 4},          {"unsigned_long", Kind::U64, 8},  {"long", Kind::I64, 8},
		    {"vtktypeuint64", Kind::U64, 8}, {"vtktypeint64", Kind::I64, 8}, {"vtkidtype", Kind::I32, 4},      {"float", Kind::F32, 4},
		    {"double", Kind::F64, 8}};
		// Cell lists are 32-bit integers; colours and lookup tables are bytes in binary files and numbers in text.
		constexpr DataType kCellType = {"int", Kind::I32, 4};
		constexpr DataType kColourType = {"unsigned_char", Kind::U8, 1};

		// Used in two places: readAttribute refuses a keyword that is not listed, and readValues
		// uses the list to tell an array that is too short from a word that is no number.
		const char* const kSectionNames[] = {
		    "DATASET",   "POINTS",   "VERTICES",      "LINES",        "POLYGONS", "TRIANGLE_STRIPS", "POINT_DATA",
		    "CELL_DATA", "SCALARS",  "COLOR_SCALARS", "LOOKUP_TABLE", "VECTORS",  "NORMALS",         "TEXTURE_COORDINATES",
		    "TENSORS",   "TENSORS6", "GLOBAL_IDS",    "PEDIGREE_IDS", "FIELD",    "METADATA"};

		bool isSectionName(const std::string& word)
		{
			const std::string upper = String::toUpper(word);
			return std::any_of(std::begin(kSectionNames), std::end(kSectionNames), [&](const char* s) { return upper == s; });
		}

		// A fixed set of characters, independent of the locale and defined for negative char
		// values, which binary data contain.
		bool isBlank(char c)
		{
			return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
		}

		/// One big-endian value.
		double decode(const unsigned char* p, const DataType& type)
		{
			// Shifting in the most significant byte first gives the same value on any host. The
			// bytes 01 02 of a "short" give 1, then 1 * 256 + 2 = 258.
			uint64_t u = 0;
			for (unsigned i = 0; i < type.bytes; ++i)
				u = (u << 8) | p[i];
			// Each case narrows to the type's own width before it takes the sign: the bytes FF FE
			// give 65534 as an unsigned short and -2 as a short.
			switch (type.kind)
			{
			case Kind::U8:
				return double(uint8_t(u));
			case Kind::I8:
				return double(int8_t(uint8_t(u)));
			case Kind::U16:
				return double(uint16_t(u));
			case Kind::I16:
				return double(int16_t(uint16_t(u)));
			case Kind::U32:
				return double(uint32_t(u));
			case Kind::I32:
				return double(int32_t(uint32_t(u)));
			// A double holds whole numbers exactly up to 2^53, so larger 64-bit values are
			// rounded.
			case Kind::U64:
				return double(u);
			case Kind::I64:
				return double(int64_t(u));
			case Kind::F32:
			{
				const auto bits = uint32_t(u);
				float f;
				// Copies the bit pattern; a cast would convert the integer's value instead.
				std::memcpy(&f, &bits, sizeof f);
				return f;
			}
			case Kind::F64:
			{
				double d;
				std::memcpy(&d, &u, sizeof d);
				return d;
			}
			}
			// Reached only by a value outside the enumeration, since each kind returns above.
			return 0;
		}

		/// A whole number that fits an index, else nothing.
		std::optional<int64_t> wholeNumber(double v)
		{
			// The limit is 2^53, up to which a double holds each whole number exactly and the cast
			// below stays in range. Written as a negated comparison so that NaN fails it too; 2.5
			// fails the floor test.
			if (!(std::fabs(v) <= 9007199254740992.0) || v != std::floor(v))
				return std::nullopt;
			return int64_t(v);
		}

		// Good for one run: read() moves the surface out at the end. The bytes are only viewed, so
		// they must outlive the parser.
		class Parser
		{
		public:
			explicit Parser(std::string_view bytes)
			    : m_bytes(bytes)
			{
			}

			MeshIo::PolygonSurface read();

		private:
			// Where the values of a SCALARS array go. None holds until the first POINT_DATA or
			// CELL_DATA, and attributes that need a tuple count are refused until then.
			enum class Attributes
			{
				None,
				Point,
				Cell
			};

			// Never returns, and callers build on that: typeAt has no return statement after its
			// last failure.
			[[noreturn]] static void fail(const std::string& what) { throw std::runtime_error(what); }
			/// Fails naming the line that declared the section being read.
			[[noreturn]] void failInSection(const std::string& what) const { fail(m_sectionPlace + ": " + what); }

			std::optional<std::string_view> nextLine();
			void skipBlanks();
			/// The words of the next line that is not blank (none at the end); what follows it is the section's data.
			std::vector<std::string> sectionLine();
			/// Reads past a METADATA block (information about the array before it, up to an empty line), which
			/// VTK's writer puts after any array, those of FIELD data included.
			void skipMetadata();
			// `most` counts the keyword as well. Too few words are not noticed here but by countAt
			// and typeAt, when they look for the missing one.
			void expectWords(const std::vector<std::string>& words, size_t most) const;
			uint64_t countAt(const std::vector<std::string>& words, size_t i) const;
			uint64_t product(uint64_t a, uint64_t b) const;
			const DataType& typeAt(const std::vector<std::string>& words, size_t i) const;
			/// `count` values of the type into `out` (null: read past them).
			void readValues(uint64_t count, const DataType& type, std::vector<double>* out);
			void readPoints(const std::vector<std::string>& words);
			void readPolygons(const std::vector<std::string>& words);
			void readAttribute(const std::vector<std::string>& words);

			std::string_view m_bytes;
			// The next byte to read; it only moves forward.
			size_t m_pos = 0;
			size_t m_line = 1; ///< of the byte at m_pos, while the text is counted
			bool m_binary = false;
			std::string m_section;      ///< the keyword of the section being read
			std::string m_sectionPlace; ///< "line 7", or "byte 120" in a binary file
			Attributes m_attributes = Attributes::None;
			uint64_t m_tuples = 0; ///< of every array of the current POINT_DATA or CELL_DATA
			bool m_kept = false;   ///< whether that block's values were taken
			// Set when a section starts, to refuse a second one.
			bool m_havePoints = false, m_havePolygons = false;
			// Empty means the section did not occur, which differs from a section that declares 0
			// tuples.
			std::optional<uint64_t> m_pointTuples, m_cellTuples;
			MeshIo::PolygonSurface m_surface;
		};

		// The next line without its line end, or nothing at the end of the bytes. For "a\r\nb" it
		// gives "a", then "b" although no newline ends it, then nothing.
		std::optional<std::string_view> Parser::nextLine()
		{
			if (m_pos >= m_bytes.size())
				return std::nullopt;
			const size_t end = m_bytes.find('\n', m_pos);
			std::string_view line = m_bytes.substr(m_pos, end == std::string_view::npos ? std::string_view::npos : end - m_pos);
			m_pos = end == std::string_view::npos ? m_bytes.size() : end + 1;
			++m_line;
			if (!line.empty() && line.back() == '\r')
				line.remove_suffix(1);
			return line;
		}

		void Parser::skipBlanks()
		{
			for (; m_pos < m_bytes.size() && isBlank(m_bytes[m_pos]); ++m_pos)
				if (m_bytes[m_pos] == '\n')
					++m_line;
		}

		std::vector<std::string> Parser::sectionLine()
		{
			// Only called once the data before it are consumed, so in a binary file this does not
			// eat values that happen to look like blanks.
			skipBlanks();
			if (m_pos >= m_bytes.size())
				return {};
			// Noted before nextLine moves on, so that messages point at the declaring line itself.
			// At the end of the file the previous place is kept, and later messages name the last
			// section found.
			m_sectionPlace = m_binary ? fmt::format("byte {}", m_pos) : fmt::format("line {}", m_line);
			return String::split(std::string(*nextLine()), " \t\r\f\v");
		}

		void Parser::skipMetadata()
		{
			// Goes through nextLine, not sectionLine, because the latter would skip the very empty
			// line that ends the block. The end of the file ends it as well.
			for (std::optional<std::string_view> line; (line = nextLine()) && !String::trim(std::string(*line)).empty();)
				;
		}

		void Parser::expectWords(const std::vector<std::string>& words, size_t most) const
		{
			// For "POINTS 8 float x" with `most` 3, words[3] is the first word too many and is the
			// one named.
			if (words.size() > most)
				failInSection(fmt::format("'{}' after {} is not part of the format", String::printable(words[most]), m_section));
		}

		uint64_t Parser::countAt(const std::vector<std::string>& words, size_t i) const
		{
			unsigned long long n = 0;
			// Word 0 is the keyword, so needing word i means that i values must follow it.
			if (i >= words.size())
				failInSection(fmt::format("{} needs {} values on its line", m_section, i));
			if (!PropertiesDetail::parseUInt64(words[i], n))
				failInSection(fmt::format("{} has '{}' where a count belongs", m_section, String::printable(words[i])));
			return n;
		}

		// Multiplies two declared counts without wrapping round. 2^63 x 3 is refused because the
		// maximum divided by 2^63 is 1, which is less than 3. Whether the product fits the file is
		// for readValues to decide.
		uint64_t Parser::product(uint64_t a, uint64_t b) const
		{
			if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a)
				failInSection(fmt::format("{} declares {} x {} values, more than any file holds", m_section, a, b));
			return a * b;
		}

		// The reference is to the constant table, so callers may keep it while they read.
		const DataType& Parser::typeAt(const std::vector<std::string>& words, size_t i) const
		{
			if (i >= words.size())
				failInSection(fmt::format("{} needs a data type on its line", m_section));
			const std::string name = String::toLower(words[i]);
			for (const DataType& t : kDataTypes)
				if (name == t.name)
					return t;
			failInSection(fmt::format("{} has the data type '{}', which is not read", m_section, String::printable(words[i])));
		}

		// Appends to `out` and leaves the position right after the last value. Skipping with a
		// null `out` makes the same checks and moves the position just as far.
		void Parser::readValues(uint64_t count, const DataType& type, std::vector<double>* out)
		{
			if (m_binary)
			{
				// The values start right after the line that declares them.
				const uint64_t left = m_bytes.size() - m_pos;
				// Compared by division, as count * type.bytes could overflow. With 10 bytes left
				// and 4-byte values, 10 / 4 gives 2, so a count of 3 is refused. Once this has
				// passed, the reservation and the products below are bounded by the file's size.
				if (count > left / type.bytes)
					fail(fmt::format("the file ends inside {} ({}): {} values of {} bytes expected, {} bytes found", m_section,
					                 m_sectionPlace, count, type.bytes, left));
				const auto* p = reinterpret_cast<const unsigned char*>(m_bytes.data() + m_pos);
				if (out)
				{
					out->reserve(out->size() + size_t(count));
					for (uint64_t i = 0; i < count; ++i)
						out->push_back(decode(p + i * type.bytes, type));
				}
				m_pos += size_t(count * type.bytes);
				return;
			}
			// Every number takes at least one byte and a blank, so what remains bounds the reservation.
			if (out)
				out->reserve(out->size() + size_t(std::min<uint64_t>(count, (m_bytes.size() - m_pos) / 2 + 1)));
			std::string word;
			for (uint64_t k = 0; k < count; ++k)
			{
				// Numbers may be spread over lines in any way, since line ends count as blanks
				// here.
				skipBlanks();
				if (m_pos >= m_bytes.size())
					fail(fmt::format("the file ends inside {} ({}): {} numbers expected, {} found", m_section, m_sectionPlace, count, k));
				const size_t start = m_pos;
				while (m_pos < m_bytes.size() && !isBlank(m_bytes[m_pos]))
					++m_pos;
				word.assign(m_bytes.data() + start, m_pos - start);
				double v = 0;
				if (!PropertiesDetail::parseDouble(word, v))
				{
					// Tells a short array from a bad word. POINTS 4 needs 12 numbers; if POLYGONS
					// comes after 9, the message says that 3 more are needed.
					if (isSectionName(word))
						fail(fmt::format("line {}: {} needs {} more numbers ({} expected, {} found)", m_line, m_section, count - k, count,
						                 k));
					fail(fmt::format("line {}: '{}' is not a number", m_line, String::printable(word)));
				}
				if (out)
					out->push_back(v);
			}
		}

		void Parser::readPoints(const std::vector<std::string>& words)
		{
			if (m_havePoints)
				failInSection("the file has a second POINTS section");
			m_havePoints = true;
			expectWords(words, 3);
			const uint64_t count = countAt(words, 1);
			const DataType& type = typeAt(words, 2);
			std::vector<double> coordinates;
			readValues(product(count, 3), type, &coordinates);
			// Sized only after the values have been read, so a count larger than the file can back
			// never gets this far.
			m_surface.points.resize(size_t(count));
			for (size_t p = 0; p < m_surface.points.size(); ++p)
				m_surface.points[p] = Eigen::Vector3d(coordinates[3 * p], coordinates[3 * p + 1], coordinates[3 * p + 2]);
		}

		void Parser::readPolygons(const std::vector<std::string>& words)
		{
			if (m_havePolygons)
				failInSection("the file has a second POLYGONS section");
			m_havePolygons = true;
			expectWords(words, 3);
			const uint64_t declared = countAt(words, 1);
			// The length of the whole list, with the point count of each polygon included: two
			// triangles are declared as "POLYGONS 2 8".
			const uint64_t size = countAt(words, 2);
			// Files of version 5.1 give offsets and connectivity in two arrays instead.
			size_t next = m_pos;
			// Looks ahead without moving m_pos. In a binary file the data begin at once, so a byte
			// that looks like a blank must not be skipped.
			while (!m_binary && next < m_bytes.size() && isBlank(m_bytes[next]))
				++next;
			if (m_bytes.substr(next, 7) == "OFFSETS")
				failInSection("the cell layout of version 5.1 files (OFFSETS and CONNECTIVITY) is not read; write the file as version 4.2");
			std::vector<double> list;
			readValues(size, kCellType, &list);
			// Each polygon is its point count followed by that many indices, and together they fill the list.
			std::vector<int64_t>& polygons = m_surface.polygons;
			// The surface keeps the file's own layout, counts and indices in one list, so its
			// length is known here.
			polygons.reserve(list.size());
			uint64_t listed = 0;
			// For 3 0 1 2 3 2 1 3, `at` goes 0, 4, 8 and `listed` ends at 2. A polygon of 0 points
			// takes one entry and is counted as well.
			for (size_t at = 0; at < list.size(); ++listed)
			{
				const std::optional<int64_t> points = wholeNumber(list[at]);
				if (!points || *points < 0)
					failInSection(fmt::format("polygon {} claims {} points", listed, list[at]));
				// list.size() - at includes the entry of the count itself, hence the "or equal":
				// with 4 entries left, 3 points fit and 4 do not. The cast relies on the sign test
				// above.
				if (uint64_t(*points) >= list.size() - at)
					failInSection(fmt::format("a polygon of {} points overruns the list", *points));
				// Starts at the count, so that it is copied along with its indices.
				for (size_t k = at; k <= at + size_t(*points); ++k)
				{
					const std::optional<int64_t> entry = wholeNumber(list[k]);
					if (!entry)
						failInSection(fmt::format("polygon {} names point {}, which is no point index", listed, list[k]));
					polygons.push_back(*entry);
				}
				at += size_t(*points) + 1;
			}
			// The walk ends exactly at the end of the list, so only the number of polygons is left
			// to compare.
			if (listed != declared)
				failInSection(fmt::format("POLYGONS declares {} polygons but lists {}", declared, listed));
			m_surface.polygonCount = listed;
		}

		void Parser::readAttribute(const std::vector<std::string>& words)
		{
			// A copy, because the FIELD branch overwrites m_section.
			const std::string key = m_section;
			// FIELD and LOOKUP_TABLE come before the tests below because they carry their own
			// counts, and so may also stand outside POINT_DATA and CELL_DATA.
			if (key == "FIELD")
			{
				// Arrays of any length, each declared on a line of its own: name, components, tuples, type.
				expectWords(words, 3);
				const uint64_t arrays = countAt(words, 2);
				for (uint64_t a = 0; a < arrays; ++a)
				{
					std::vector<std::string> array = sectionLine();
					// METADATA after an array is not an array of its own, so it must not use up
					// one of the declared count.
					for (; !array.empty() && String::toUpper(array[0]) == "METADATA"; array = sectionLine())
						skipMetadata();
					if (array.empty())
						fail(fmt::format("the file ends inside FIELD ({}): {} arrays expected, {} found", m_sectionPlace, arrays, a));
					// From here on, failures name the array and not just FIELD.
					m_section = "FIELD array " + String::printable(array[0]);
					// Counts as one of the declared arrays but has no sizes and no values to read
					// past.
					if (String::toUpper(array[0]) == "NULL_ARRAY")
						continue;
					expectWords(array, 4);
					readValues(product(countAt(array, 1), countAt(array, 2)), typeAt(array, 3), nullptr);
				}
				return;
			}
			if (key == "LOOKUP_TABLE")
			{
				// Four components (red, green, blue, alpha) per entry.
				expectWords(words, 3);
				// "LOOKUP_TABLE name 256" is followed by 256 x 4 = 1024 values, which are 1024
				// bytes in a binary file.
				readValues(product(countAt(words, 2), 4), kColourType, nullptr);
				return;
			}
			// An unknown section cannot be skipped, as nothing says how long its data are.
			if (!isSectionName(key))
				failInSection(fmt::format("'{}' is not a section of VTK polygonal data", String::printable(words[0])));
			if (m_attributes == Attributes::None)
				failInSection(fmt::format("{} comes before POINT_DATA or CELL_DATA", key));
			if (key == "SCALARS")
			{
				expectWords(words, 4);
				const DataType& type = typeAt(words, 2);
				// The component count may be left out and is then 1.
				const uint64_t components = words.size() > 3 ? countAt(words, 3) : 1;
				if (components < 1 || components > 4)
					failInSection(fmt::format("SCALARS has {} components (1 to 4)", components));
				// Must be consumed before the values, which start after this second line. It also
				// becomes the place that later messages name.
				const std::vector<std::string> table = sectionLine();
				if (table.empty() || String::toUpper(table[0]) != "LOOKUP_TABLE")
					failInSection("SCALARS needs a LOOKUP_TABLE line");
				expectWords(table, 2);
				// The first array of one component may be labels.
				std::vector<double>& values = m_attributes == Attributes::Point ? m_surface.pointValues : m_surface.polygonValues;
				// If an array of 3 components comes before two of one component, the first is
				// skipped, the second kept and the third skipped.
				const bool keep = components == 1 && !m_kept;
				m_kept = m_kept || keep;
				readValues(product(m_tuples, components), type, keep ? &values : nullptr);
				return;
			}
			if (key == "COLOR_SCALARS")
			{
				expectWords(words, 3);
				// The line names no data type: for 10 tuples of 3 components, a binary file holds
				// 30 bytes.
				readValues(product(m_tuples, countAt(words, 2)), kColourType, nullptr);
				return;
			}
			if (key == "TEXTURE_COORDINATES")
			{
				expectWords(words, 4);
				const uint64_t dimension = countAt(words, 2);
				if (dimension < 1 || dimension > 3)
					failInSection(fmt::format("TEXTURE_COORDINATES has {} dimensions (1 to 3)", dimension));
				readValues(product(m_tuples, dimension), typeAt(words, 3), nullptr);
				return;
			}
			// VECTORS, NORMALS, TENSORS, TENSORS6, GLOBAL_IDS, PEDIGREE_IDS: name and type.
			const uint64_t components = key == "VECTORS" || key == "NORMALS" ? 3 : key == "TENSORS" ? 9 : key == "TENSORS6" ? 6 : 1;
			// With 8 points, NORMALS reads past 24 values, TENSORS past 72 and GLOBAL_IDS past 8.
			expectWords(words, 3);
			readValues(product(m_tuples, components), typeAt(words, 2), nullptr);
		}

		MeshIo::PolygonSurface Parser::read()
		{
			std::string_view header[3];
			for (int i = 0; i < 3; ++i)
			{
				const std::optional<std::string_view> line = nextLine();
				if (!line)
					fail(i == 0 ? std::string("the file is empty")
					            : fmt::format("the file ends inside its header: 3 lines expected, {} found", i));
				header[i] = *line;
				// Tested as soon as the first line is read, so that a short file of another kind
				// is refused as not being VTK and not as having a cut header. The version number
				// after these 22 characters is not looked at.
				if (i == 0 && header[0].substr(0, 22) != "# vtk DataFile Version")
					fail(fmt::format("line 1: '{}' is not the header of a VTK file ('# vtk DataFile Version ...')",
					                 String::printable(std::string(header[0]))));
			}
			// The type decides how every section is read: it is one of the two words, or the file is refused.
			const std::string type = String::trim(std::string(header[2]));
			// Has to be settled before the first sectionLine, which already words its place by it.
			if (String::toUpper(type) == "BINARY")
				m_binary = true;
			else if (String::toUpper(type) != "ASCII")
				fail(fmt::format("line 3: the file type '{}' is neither ASCII nor BINARY", String::printable(type)));

			std::vector<std::string> words = sectionLine();
			if (words.empty())
				fail("the file ends before DATASET POLYDATA");
			if (String::toUpper(words[0]) != "DATASET" || words.size() < 2)
				fail(fmt::format("{}: '{}' stands where DATASET POLYDATA belongs", m_sectionPlace, String::printable(words[0])));
			m_section = "DATASET";
			expectWords(words, 2);
			if (String::toUpper(words[1]) != "POLYDATA")
				failInSection(fmt::format("the dataset is {}; only POLYDATA holds a surface", String::printable(words[1])));

			while (!(words = sectionLine()).empty())
			{
				// Set before any reader runs, since their messages and readAttribute's choice of
				// branch use it.
				m_section = String::toUpper(words[0]);
				if (m_section == "POINTS")
					readPoints(words);
				else if (m_section == "POLYGONS")
					readPolygons(words);
				else if (m_section == "DATASET")
					failInSection("the file has a second DATASET line");
				else if (m_section == "VERTICES" || m_section == "LINES" || m_section == "TRIANGLE_STRIPS")
					failInSection(fmt::format("the file has {}; only polygons make a surface", m_section));
				else if (m_section == "POINT_DATA" || m_section == "CELL_DATA")
				{
					// A reference, so that one piece of code serves both sections and records the
					// count in the right member.
					std::optional<uint64_t>& tuples = m_section == "POINT_DATA" ? m_pointTuples : m_cellTuples;
					if (tuples)
						failInSection(fmt::format("the file has a second {} section", m_section));
					expectWords(words, 2);
					// The count is stored twice: m_tuples sizes the arrays that follow and changes
					// with the next block, while `tuples` stays for the comparison at the end.
					tuples = m_tuples = countAt(words, 1);
					m_attributes = m_section == "POINT_DATA" ? Attributes::Point : Attributes::Cell;
					// Lets each of the two blocks keep an array of its own.
					m_kept = false;
				}
				else if (m_section == "METADATA")
					skipMetadata();
				else
					readAttribute(words);
			}
			// Compared only now, because the attribute sections may stand before POINTS or
			// POLYGONS.
			if (m_pointTuples && *m_pointTuples != m_surface.points.size())
				fail(fmt::format("POINT_DATA has values for {} points, but the file has {}", *m_pointTuples, m_surface.points.size()));
			if (m_cellTuples && *m_cellTuples != m_surface.polygonCount)
				fail(fmt::format("CELL_DATA has values for {} cells, but the file has {}", *m_cellTuples, m_surface.polygonCount));
			// The move is spelled out because a member, unlike a local variable, would be copied.
			return std::move(m_surface);
		}
	} // namespace

	MeshIo::PolygonSurface read(std::string_view bytes)
	{
		// A new parser for each call, so no state passes from one file to the next.
		return Parser(bytes).read();
	}
} // namespace Quorvane::VtkPolyData
