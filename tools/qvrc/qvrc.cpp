// qvrc: turns resource files into a C++ source holding them compressed and enciphered, with a function that
// builds the EncodedRepository serving them. Run at build time; the key is a build setting.
//
//   qvrc [--register] [--level N] <output.cpp> <name> <key-hex | @key-file> <root> <file>...
//
// Files are given relative to the root (or absolute inside it); their relative paths become the resource paths.
// The generated source defines `std::shared_ptr<Quorvane::Resource::Repository> <identifier>_create()`, the
// identifier being the name with every character outside [A-Za-z0-9_] replaced by '_'. With --register it also
// registers one instance with the resource system while the library is loaded.

#include "host/core/EncodedRepository.h"
#include "host/files/Filesystem.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Quorvane;

namespace
{
	// Generated arrays are split into pieces of at most this size, which compilers and linkers handle well.
	constexpr size_t pieceSize = 2u * 1024u * 1024u;

	[[noreturn]] void fail(const std::string& message)
	{
		std::fprintf(stderr, "qvrc: %s\n", message.c_str());
		std::exit(1);
	}

	std::string identifierFor(const std::string& name)
	{
		std::string id;
		for (char c : name)
			id.push_back((std::isalnum(static_cast<unsigned char>(c)) || c == '_') ? c : '_');
		if (id.empty() || std::isdigit(static_cast<unsigned char>(id.front())))
			id.insert(id.begin(), '_');
		return id;
	}

	std::string cppString(const std::string& text)
	{
		std::string out = "\"";
		for (unsigned char c : text)
		{
			if (c == '"' || c == '\\')
			{
				out.push_back('\\');
				out.push_back(static_cast<char>(c));
			}
			else if (c < 0x20 || c >= 0x7f)
			{
				char buffer[8];
				std::snprintf(buffer, sizeof(buffer), "\\%03o", c);
				out += buffer;
			}
			else
				out.push_back(static_cast<char>(c));
		}
		return out + "\"";
	}

	void appendBytes(std::string& out, const uint8_t* data, size_t size)
	{
		static const char digits[] = "0123456789abcdef";
		for (size_t i = 0; i < size; ++i)
		{
			out += (i % 24 == 0) ? "\n\t" : " ";
			out += "0x";
			out.push_back(digits[data[i] >> 4]);
			out.push_back(digits[data[i] & 15]);
			out.push_back(',');
		}
		out += "\n";
	}

	std::string resourcePath(const Filesystem::Path& root, const std::string& file)
	{
		Filesystem::Path path(file);
		if (path.isAbsolute())
		{
			const std::string prefix = root.makeAbsolute().str() + "/";
			const std::string absolute = path.makeAbsolute().str();
			if (absolute.compare(0, prefix.size(), prefix) != 0)
				fail("'" + file + "' is not inside the root '" + root.str() + "'");
			return absolute.substr(prefix.size());
		}
		std::string relative = path.str();
		while (relative.compare(0, 2, "./") == 0)
			relative.erase(0, 2);
		return relative;
	}
}

int main(int argc, char** argv)
{
	std::vector<std::string> args(argv + 1, argv + argc);
	bool registerAtLoad = false;
	int level = 19;
	while (!args.empty() && args.front().compare(0, 2, "--") == 0)
	{
		if (args.front() == "--register")
			registerAtLoad = true;
		else if (args.front() == "--level" && args.size() > 1)
		{
			level = std::atoi(args[1].c_str());
			args.erase(args.begin());
		}
		else
			fail("unknown option " + args.front());
		args.erase(args.begin());
	}
	if (args.size() < 4)
		fail("usage: qvrc [--register] [--level N] <output.cpp> <name> <key-hex | @key-file> <root> <file>...");

	const Filesystem::Path output(args[0]);
	const std::string name = args[1];
	std::string keyText = args[2];
	if (!keyText.empty() && keyText.front() == '@')
	{
		auto text = Filesystem::File::readText(Filesystem::Path(keyText.substr(1)));
		if (!text)
			fail("cannot read the key file " + keyText.substr(1));
		keyText = *text;
		while (!keyText.empty() && std::isspace(static_cast<unsigned char>(keyText.back())))
			keyText.pop_back();
	}
	const auto key = Resource::keyFromHex(keyText);
	if (!key)
		fail("the key must be 64 hexadecimal digits");
	const Filesystem::Path root(args[3]);
	const std::string id = identifierFor(name);

	std::string arrays;
	std::string additions;
	for (size_t i = 4; i < args.size(); ++i)
	{
		const std::string path = resourcePath(root, args[i]);
		const Filesystem::Path source = Filesystem::Path(args[i]).isAbsolute() ? Filesystem::Path(args[i]) : root / Filesystem::Path(path);
		const auto bytes = Filesystem::File::readBytes(source);
		if (!bytes)
			fail("cannot read " + source.str());
		// A nonce derived from path and content keeps the output identical from build to build.
		const auto nonce = Resource::deriveNonce(*key, path, bytes->data(), bytes->size());
		const auto encoded = Resource::encodeEntry(bytes->data(), bytes->size(), *key, nonce, level);

		std::string pieces;
		const size_t entry = i - 4;
		for (size_t offset = 0, piece = 0; offset < encoded.size(); offset += pieceSize, ++piece)
		{
			const size_t size = std::min(pieceSize, encoded.size() - offset);
			const std::string array = "entry" + std::to_string(entry) + "_" + std::to_string(piece);
			arrays += "\tconst unsigned char " + array + "[] = {";
			appendBytes(arrays, encoded.data() + offset, size);
			arrays += "\t};\n";
			pieces += std::string(pieces.empty() ? "" : ", ") + "{" + array + ", sizeof(" + array + ")}";
		}
		additions += "\trepository->addEncodedEntry(" + cppString(path) + ", {" + pieces + "});\n";
	}

	std::string keyBytes;
	for (size_t i = 0; i < key->size(); ++i)
		keyBytes += (i ? ", " : "") + std::to_string((*key)[i]);

	std::string out;
	out += "// Generated by qvrc; do not edit.\n";
	out += "#include \"host/core/EncodedRepository.h\"\n\n#include <memory>\n\n";
	out += "namespace\n{\n" + arrays + "}\n\n";
	out += "std::shared_ptr<Quorvane::Resource::Repository> " + id + "_create();\n\n";
	out += "std::shared_ptr<Quorvane::Resource::Repository> " + id + "_create()\n{\n";
	out += "\tconst Quorvane::Resource::Key key = {{" + keyBytes + "}};\n";
	out += "\tauto repository = std::make_shared<Quorvane::Resource::EncodedRepository>(" + cppString(name) + ", key);\n";
	out += additions;
	out += "\treturn repository;\n}\n";
	if (registerAtLoad)
	{
		out += "\nnamespace\n{\n";
		out += "\t// Registered while the library is loaded; withdrawn when it is unloaded.\n";
		out += "\tstruct Registration\n\t{\n";
		out += "\t\tstd::shared_ptr<Quorvane::Resource::Repository> repository = " + id + "_create();\n";
		out += "\t\tRegistration() { Quorvane::Resource::addRepository(repository.get()); }\n";
		out += "\t\t~Registration() { Quorvane::Resource::removeRepository(repository.get()); }\n";
		out += "\t} registration;\n}\n";
	}

	// Rewritten only when different, so an unchanged repository does not trigger a rebuild.
	const auto previous = Filesystem::File::readText(output);
	if (!previous || *previous != out)
	{
		if (!Filesystem::File::writeText(output, out))
			fail("cannot write " + output.str());
	}
	return 0;
}
