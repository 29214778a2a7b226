#include "QvPaths.h"
#include "host/core/Log.h"
#include "host/core/PluginAutoRegistrationGuard.h"
#include "host/core/PluginLoader.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

using namespace Quorvane;
namespace fs = std::filesystem;

namespace
{
	std::string fixture(const std::string& name)
	{
		return std::string(QV_TEST_PLUGIN_DIR) + "/lib" + name + ".so";
	}

	/// Calls an int() function of a fixture library that is already loaded.
	int fixtureCounter(const std::string& name, const char* function)
	{
		void* handle = dlopen(fixture(name).c_str(), RTLD_NOW | RTLD_NOLOAD);
		if (!handle)
			return -1;
		auto f = reinterpret_cast<int (*)()>(dlsym(handle, function));
		const int value = f ? f() : -1;
		dlclose(handle);
		return value;
	}

	/// A folder in the temporary directory, removed with its content.
	struct TempDir
	{
		fs::path path;
		TempDir()
		{
			path = fs::temp_directory_path() / ("qv_plugin_test_" + std::to_string(std::random_device{}()));
			fs::create_directories(path);
		}
		~TempDir()
		{
			std::error_code ec;
			fs::remove_all(path, ec);
		}
	};

	/// Sets an environment variable for the life of the object.
	struct ScopedEnv
	{
		std::string name;
		ScopedEnv(const char* n, const std::string& value)
		    : name(n)
		{
			setenv(n, value.c_str(), 1);
		}
		~ScopedEnv() { unsetenv(name.c_str()); }
	};

	/// Keeps the expected load failures off the console.
	class PluginLoaderTest : public ::testing::Test
	{
	protected:
		void SetUp() override { Log::setConsoleLevel(Log::Error + 1); }
		void TearDown() override { Log::setConsoleLevel(Log::Warning); }

		/// The library is refused with an error holding `message`, which the error log shows too; nothing is loaded.
		static void expectRefused(const std::string& path, const std::string& message)
		{
			Log::ScopedCapture capture(Log::Error);
			PluginLoader loader;
			std::string error;
			EXPECT_EQ(loader.load(path, &error), nullptr) << path;
			EXPECT_NE(error.find(message), std::string::npos) << error;
			EXPECT_TRUE(capture->contains(message, Log::Error)) << path;
			EXPECT_TRUE(loader.plugins().empty()) << path;
		}
	};

	/// One section of a made-up ELF file: its name, type, flags and content.
	struct ElfSection
	{
		std::string name;
		uint32_t type;
		uint64_t flags;
		std::string content;
	};

	/// The bytes of a 64-bit ELF file of this machine's byte order holding the sections after the null section and
	/// before its section name table, contents first, then the section table: the least a section reader reads.
	std::string elfFile(const std::vector<ElfSection>& sections)
	{
		std::string names(1, '\0');
		std::vector<Elf64_Shdr> headers(1);
		std::string bytes(sizeof(Elf64_Ehdr), '\0');
		const auto add = [&](const std::string& name, uint32_t type, uint64_t flags, const std::string& content)
		{
			Elf64_Shdr h{};
			h.sh_name = uint32_t(names.size());
			names += name + '\0';
			h.sh_type = type;
			h.sh_flags = flags;
			h.sh_offset = bytes.size();
			h.sh_size = content.size();
			bytes += content;
			headers.push_back(h);
		};
		for (const ElfSection& s : sections)
			add(s.name, s.type, s.flags, s.content);
		// The name table names itself too, so its name is in it before its content is taken.
		const std::string ownName = ".shstrtab";
		Elf64_Shdr table{};
		table.sh_name = uint32_t(names.size());
		names += ownName + '\0';
		table.sh_type = SHT_STRTAB;
		table.sh_offset = bytes.size();
		table.sh_size = names.size();
		bytes += names;
		headers.push_back(table);

		Elf64_Ehdr header{};
		std::memcpy(header.e_ident, ELFMAG, SELFMAG);
		header.e_ident[EI_CLASS] = ELFCLASS64;
		header.e_ident[EI_DATA] = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
		header.e_ident[EI_VERSION] = EV_CURRENT;
		header.e_type = ET_DYN;
		header.e_shoff = bytes.size();
		header.e_shentsize = sizeof(Elf64_Shdr);
		header.e_shnum = uint16_t(headers.size());
		header.e_shstrndx = uint16_t(headers.size() - 1);
		std::memcpy(bytes.data(), &header, sizeof(header));
		bytes.append(reinterpret_cast<const char*>(headers.data()), headers.size() * sizeof(Elf64_Shdr));
		return bytes;
	}

	const char* guardTestId()
	{
		return "Quorvane.GuardTest";
	}
	const char* nullId()
	{
		return nullptr;
	}
} // namespace

TEST(PluginDescriptor, ParsesTheMarkerFields)
{
	auto d = PluginDescriptor::parse("__QUORVANE_PLUGIN_V2_MAGIC_STRING__|hostversion=4.4.4|buildflags=|pluginversion=");
	ASSERT_TRUE(d);
	EXPECT_EQ(d->hostVersion, "4.4.4");
	EXPECT_EQ(d->hostMajorVersion, 4);
	EXPECT_EQ(d->buildFlags, "");
	EXPECT_EQ(d->pluginVersion, "");

	d = PluginDescriptor::parse("__QUORVANE_PLUGIN_V2_MAGIC_STRING__|pluginversion=2.0|future=x|buildflags=omp|hostversion=12");
	ASSERT_TRUE(d);
	EXPECT_EQ(d->hostMajorVersion, 12);
	EXPECT_EQ(d->buildFlags, "omp");
	EXPECT_EQ(d->pluginVersion, "2.0");
}

TEST(PluginDescriptor, ReadsTheFormatsAPluginTakesPartIn)
{
	const std::string marker = "__QUORVANE_PLUGIN_V2_MAGIC_STRING__|hostversion=4.4.4";
	const struct
	{
		std::string fields;
		std::optional<std::vector<std::string>> formats;
	} cases[] = {
	    {"|buildflags=", std::nullopt},
	    {"|formats=json,qvx", std::vector<std::string>{"json", "qvx"}},
	    {"|formats=nii.gz|pluginversion=1", std::vector<std::string>{"nii.gz"}},
	    {"|formats=", std::vector<std::string>{}},
	};
	for (const auto& c : cases)
	{
		const auto d = PluginDescriptor::parse(marker + c.fields);
		ASSERT_TRUE(d) << c.fields;
		EXPECT_EQ(d->formats, c.formats) << c.fields;
	}
}

TEST(PluginDescriptor, RejectsMalformedTexts)
{
	const struct
	{
		const char* text;
		const char* reason;
	} cases[] = {
	    {"", "marker"},
	    {"hostversion=4.4.4", "marker"},
	    {"__QUORVANE_PLUGIN_V1_MAGIC_STRING__|hostversion=4.4.4", "marker"},
	    {"__QUORVANE_PLUGIN_V2_MAGIC_STRING__|buildflags=|pluginversion=", "no hostversion"},
	    {"__QUORVANE_PLUGIN_V2_MAGIC_STRING__|hostversion=|buildflags=", "no hostversion"},
	    {"__QUORVANE_PLUGIN_V2_MAGIC_STRING__|hostversion=x.4|buildflags=", "unreadable hostversion"},
	    {"__QUORVANE_PLUGIN_V2_MAGIC_STRING__|hostversion=4.4.4|garbage", "malformed"},
	};
	for (const auto& c : cases)
	{
		std::string error;
		EXPECT_FALSE(PluginDescriptor::parse(c.text, &error)) << c.text;
		EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << " -> " << error;
	}
}

TEST(PluginAutoRegistrationGuard, ListsTheIdentifierWhileAlive)
{
	EXPECT_FALSE(PluginAutoRegistrationGuard::isRegistered("Quorvane.GuardTest"));
	const size_t before = PluginAutoRegistrationGuard::registeredIds().size();
	{
		PluginAutoRegistrationGuard a(&guardTestId);
		EXPECT_TRUE(PluginAutoRegistrationGuard::isRegistered("Quorvane.GuardTest"));
		{
			PluginAutoRegistrationGuard b(&guardTestId);
			EXPECT_EQ(PluginAutoRegistrationGuard::registeredIds().size(), before + 2);
		}
		// the second guard leaves the first one's entry in place
		EXPECT_TRUE(PluginAutoRegistrationGuard::isRegistered("Quorvane.GuardTest"));
		EXPECT_EQ(PluginAutoRegistrationGuard::registeredIds().back(), "Quorvane.GuardTest");
	}
	EXPECT_FALSE(PluginAutoRegistrationGuard::isRegistered("Quorvane.GuardTest"));

	PluginAutoRegistrationGuard none(nullptr), empty(&nullId);
	EXPECT_EQ(PluginAutoRegistrationGuard::registeredIds().size(), before);
}

TEST_F(PluginLoaderTest, LoadsCreatesAndInitialisesAPlugin)
{
	{
		PluginLoader loader;
		std::string error;
		const auto* p = loader.load(fixture("qv_test_plugin"), &error);
		ASSERT_NE(p, nullptr) << error;
		EXPECT_TRUE(error.empty());
		EXPECT_EQ(p->id, "Quorvane.TestPlugin");
		EXPECT_EQ(p->path, fs::canonical(fixture("qv_test_plugin")).string());
		EXPECT_EQ(p->author, "Quorvane test fixture");
		EXPECT_EQ(p->description, "Plugin used by the plugin loader tests");
		EXPECT_EQ(p->dependencies, (std::vector<std::string>{"Quorvane.Core", "Quorvane.Missing"}));
		EXPECT_EQ(p->descriptor.hostVersion, "4.4.4");
		EXPECT_EQ(p->descriptor.buildFlags, "test");
		EXPECT_EQ(p->descriptor.pluginVersion, "1.2");
		EXPECT_NE(p->handle, nullptr);
		ASSERT_NE(p->plugin, nullptr);

		// Its static guard announced it when the library was opened.
		EXPECT_TRUE(PluginAutoRegistrationGuard::isRegistered("Quorvane.TestPlugin"));
		EXPECT_EQ(fixtureCounter("qv_test_plugin", "qvFixtureLiveObjects"), 1);
		const int inits = fixtureCounter("qv_test_plugin", "qvFixtureInitCalls");
		EXPECT_GE(inits, 1);

		// Loading the same file again returns the plug-in already there, without a second init.
		EXPECT_EQ(loader.load(fixture("qv_test_plugin")), p);
		EXPECT_EQ(fixtureCounter("qv_test_plugin", "qvFixtureInitCalls"), inits);
		EXPECT_EQ(loader.plugins(), std::vector<const PluginLoader::LoadedPlugin*>{p});
		EXPECT_EQ(loader.plugin("Quorvane.TestPlugin"), p);
		EXPECT_TRUE(loader.isLoaded("Quorvane.TestPlugin"));
		EXPECT_FALSE(loader.isLoaded("Quorvane.ML"));
	}
	// The loader destroys its plug-in objects; the library stays open.
	EXPECT_EQ(fixtureCounter("qv_test_plugin", "qvFixtureLiveObjects"), 0);
}

TEST_F(PluginLoaderTest, ReportsEveryFailureClearly)
{
	const struct
	{
		std::string path;
		std::string message;
	} cases[] = {
	    {fixture("does_not_exist"), "Plugin file not found: "},
	    {QV_TEST_PLUGIN_DIR, "Plugin path is not a file: "},
	    {fixture("qv_test_not_a_plugin"), "Not a Quorvane plugin (no plugin descriptor): "},
	    {fixture("qv_test_plugin_oldhost"), "was built for host version 3.1.0; this host has major version 4"},
	    {fixture("qv_test_plugin_hidden"), "does not export 'quorvanePluginDescriptor'"},
	    {fixture("qv_test_plugin_nocreate"), "does not export 'quorvaneCreatePlugin'"},
	    {fixture("qv_test_plugin_failing"),
	     "Plugin 'Quorvane.TestPluginFailing' (" + fixture("qv_test_plugin_failing") + ") failed to initialise: init returned 3"},
	};
	for (const auto& c : cases)
		expectRefused(c.path, c.message);
	// An incompatible library is rejected before it is opened, so none of its code ran.
	EXPECT_EQ(dlopen(fixture("qv_test_plugin_oldhost").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
	EXPECT_FALSE(PluginAutoRegistrationGuard::isRegistered("Quorvane.TestPluginOld"));
	// A plug-in whose init failed is destroyed.
	EXPECT_EQ(fixtureCounter("qv_test_plugin_failing", "qvFixtureLiveObjects"), 0);
	EXPECT_GE(fixtureCounter("qv_test_plugin_failing", "qvFixtureInitCalls"), 1);
}

TEST_F(PluginLoaderTest, TakesOnlyTheLibrarysOwnEntryPoints)
{
	// Each library links the good fixture plug-in, whose entry points dlsym finds for those the library lacks.
	const auto dependent = [](const std::string& name) { return std::string(QV_TEST_PLUGIN_DIR) + "/dependent/lib" + name + ".so"; };
	const struct
	{
		const char* name;
		const char* message;
	} missing[] = {
	    {"qv_test_plugin_dependent_hidden", "does not export 'quorvanePluginDescriptor'"},
	    {"qv_test_plugin_dependent_noid", "does not export 'quorvanePluginId'"},
	    {"qv_test_plugin_dependent_nocreate", "does not export 'quorvaneCreatePlugin'"},
	};
	for (const auto& c : missing)
	{
#if defined(__SANITIZE_ADDRESS__)
		// AddressSanitizer's runtime keeps the global registrations of a closed library and reads them when a
		// later library registers a global of the same name: these libraries stay mapped under it.
		dlopen(dependent(c.name).c_str(), RTLD_NOW | RTLD_NODELETE);
#endif
		expectRefused(dependent(c.name), dependent(c.name) + " " + c.message);
	}

	PluginLoader loader;
	std::string error;
	const auto* p = loader.load(dependent("qv_test_plugin_dependent"), &error);
	ASSERT_NE(p, nullptr) << error;
	EXPECT_EQ(p->id, "Quorvane.TestPluginDependent");
	EXPECT_EQ(loader.plugins().size(), 1u);
	void* dependency = dlopen("libqv_test_plugin.so", RTLD_NOW | RTLD_NOLOAD); // opened as the dependency, by its name
	ASSERT_NE(dependency, nullptr);
	void* own = PluginLoader::ownSymbol(p->handle, PluginLoader::CreateSymbol);
	EXPECT_NE(own, nullptr);
	EXPECT_EQ(own, dlsym(p->handle, PluginLoader::CreateSymbol));
	EXPECT_NE(own, PluginLoader::ownSymbol(dependency, PluginLoader::CreateSymbol));
	EXPECT_EQ(PluginLoader::ownSymbol(p->handle, "qvNoSuchSymbol"), nullptr);
	dlclose(dependency);
}

TEST_F(PluginLoaderTest, RefusesASecondLibraryWithTheSameIdentifier)
{
	TempDir dir;
	const fs::path copy = dir.path / "libcopy_of_test_plugin.so";
	fs::copy_file(fixture("qv_test_plugin"), copy);

	Log::ScopedCapture capture(Log::Error);
	PluginLoader loader;
	ASSERT_NE(loader.load(fixture("qv_test_plugin")), nullptr);
	std::string error;
	EXPECT_EQ(loader.load(copy.string(), &error), nullptr);
	EXPECT_NE(error.find("Plugin 'Quorvane.TestPlugin' is already loaded from "), std::string::npos) << error;
	EXPECT_EQ(loader.plugins().size(), 1u);
}

TEST_F(PluginLoaderTest, ScansDirectoriesForLibrariesCarryingTheDescriptor)
{
	Log::ScopedCapture capture(Log::Error);
	PluginLoader loader;
	std::vector<std::string> errors;
	// The fixture folder holds one good plug-in, three broken ones and a library that is no plug-in.
	EXPECT_EQ(loader.loadPaths({QV_TEST_PLUGIN_DIR}, &errors), 1);
	ASSERT_EQ(loader.plugins().size(), 1u);
	EXPECT_EQ(loader.plugins()[0]->id, "Quorvane.TestPlugin");
	ASSERT_EQ(errors.size(), 4u);
	EXPECT_NE(errors[0].find("failed to initialise"), std::string::npos) << errors[0];
	EXPECT_NE(errors[1].find("does not export 'quorvanePluginDescriptor'"), std::string::npos) << errors[1];
	EXPECT_NE(errors[2].find("does not export 'quorvaneCreatePlugin'"), std::string::npos) << errors[2];
	EXPECT_NE(errors[3].find("host version 3.1.0"), std::string::npos) << errors[3];
	for (const auto& e : errors)
		EXPECT_EQ(e.find("qv_test_not_a_plugin"), std::string::npos) << e;

	// Scanning again loads nothing new.
	errors.clear();
	EXPECT_EQ(loader.loadPaths({QV_TEST_PLUGIN_DIR}), 0);
	EXPECT_EQ(loader.plugins().size(), 1u);
}

TEST_F(PluginLoaderTest, DirectoryScanOnlyConsidersLibNamedSharedObjects)
{
	TempDir dir;
	for (const char* name : {"qv_test_plugin.so", "libqv_test_plugin.so.bak", "libqv_test_plugin.txt"})
		fs::copy_file(fixture("qv_test_plugin"), dir.path / name);
	std::ofstream(dir.path / "libempty.so").close();

	PluginLoader loader;
	std::vector<std::string> errors;
	EXPECT_EQ(loader.loadPaths({dir.path.string()}, &errors), 0);
	EXPECT_TRUE(errors.empty());
	EXPECT_TRUE(loader.plugins().empty());
	// Named explicitly, a file is loaded whatever its name.
	EXPECT_EQ(loader.loadPaths({(dir.path / "qv_test_plugin.so").string()}, &errors), 1);
}

TEST_F(PluginLoaderTest, ReadsColonSeparatedEntriesFromTheEnvironment)
{
	Log::ScopedCapture capture(Log::Error);
	ScopedEnv env(PluginLoader::PathVariable, fixture("qv_test_plugin") + "::/nonexistent/libnothing.so:" + QV_TEST_PLUGIN_DIR);
	EXPECT_EQ(PluginLoader::environmentPaths(),
	          (std::vector<std::string>{fixture("qv_test_plugin"), "/nonexistent/libnothing.so", QV_TEST_PLUGIN_DIR}));

	PluginLoader loader;
	std::vector<std::string> errors;
	EXPECT_EQ(loader.loadFromEnvironment(&errors), 1);
	EXPECT_TRUE(loader.isLoaded("Quorvane.TestPlugin"));
	ASSERT_FALSE(errors.empty());
	EXPECT_EQ(errors[0], "Plugin file not found: /nonexistent/libnothing.so");
}

TEST_F(PluginLoaderTest, KnowsTheExecutableDirectory)
{
	const std::string dir = PluginLoader::executableDirectory();
	ASSERT_FALSE(dir.empty());
	EXPECT_TRUE(fs::exists(fs::path(dir) / "test_host_core"));
}

TEST_F(PluginLoaderTest, FindsTheDescriptorInTheFileBytes)
{
	auto text = PluginLoader::findDescriptorInFile(fixture("qv_test_plugin"));
	ASSERT_TRUE(text);
	EXPECT_EQ(*text, "__QUORVANE_PLUGIN_V2_MAGIC_STRING__|hostversion=4.4.4|buildflags=test|pluginversion=1.2");
	EXPECT_FALSE(PluginLoader::findDescriptorInFile(fixture("qv_test_not_a_plugin")));
	EXPECT_FALSE(PluginLoader::findDescriptorInFile("/nonexistent"));
	// The host library holds the marker too (it looks for it), but never in a form it would mistake for a plug-in.
	Dl_info info{};
	ASSERT_NE(dladdr(reinterpret_cast<void*>(&PluginLoader::executableDirectory), &info), 0);
	EXPECT_FALSE(PluginLoader::findDescriptorInFile(info.dli_fname));
}

TEST_F(PluginLoaderTest, SearchesOnlyTheReadOnlyDataOfAnElfFile)
{
	const std::string descriptor = "__QUORVANE_PLUGIN_V2_MAGIC_STRING__|hostversion=4.4.4|buildflags=|pluginversion=";
	const std::string literal = descriptor + '\0';
	std::string cut = elfFile({{".rodata", SHT_PROGBITS, SHF_ALLOC, literal}});
	// The section table's last header is cut off: such a file is searched as plain bytes.
	cut.resize(cut.size() - 8);
	std::string otherOrder = elfFile({{".comment", SHT_PROGBITS, 0, literal}});
	otherOrder[EI_DATA] = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2MSB : ELFDATA2LSB;
	const struct
	{
		const char* what;
		std::string bytes;
		bool found;
	} cases[] = {
	    {"in .rodata", elfFile({{".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, "code"}, {".rodata", SHT_PROGBITS, SHF_ALLOC, "x" + literal}}),
	     true},
	    {"in a .rodata.* section", elfFile({{".rodata.str1.1", SHT_PROGBITS, SHF_ALLOC | SHF_MERGE | SHF_STRINGS, literal}}), true},
	    {"in a comment section only", elfFile({{".rodata", SHT_PROGBITS, SHF_ALLOC, "text"}, {".comment", SHT_PROGBITS, 0, literal}}), false},
	    {"in writable data only", elfFile({{".rodata", SHT_PROGBITS, SHF_ALLOC, "text"}, {".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, literal}}),
	     false},
	    {"in an ELF file without read-only data", elfFile({{".comment", SHT_PROGBITS, 0, literal}}), true},
	    {"in an ELF file whose section table is cut", cut, true},
	    {"in an ELF file of the other byte order", otherOrder, true},
	    {"in a file that is no ELF", "#!/bin/sh\n" + literal, true},
	    {"nowhere", elfFile({{".rodata", SHT_PROGBITS, SHF_ALLOC, "__QUORVANE_PLUGIN_V2_MAGIC_STRING__|"}}), false},
	};
	TempDir dir;
	for (const auto& c : cases)
	{
		const fs::path file = dir.path / "libcase.so";
		std::ofstream(file, std::ios::binary) << c.bytes;
		const std::optional<std::string> found = PluginLoader::findDescriptorInFile(file.string());
		EXPECT_EQ(found.has_value(), c.found) << c.what;
		if (found && c.found)
		{
			EXPECT_EQ(*found, descriptor) << c.what;
		}
	}
}

TEST_F(PluginLoaderTest, OpensOnlyThePluginsWanted)
{
	// A copy of its own, so that no other test has opened the library before.
	TempDir dir;
	const fs::path copy = dir.path / "libwanted_test_plugin.so";
	fs::copy_file(fixture("qv_test_plugin"), copy);

	PluginLoader loader;
	std::vector<std::string> errors;
	std::vector<std::string> asked;
	const PluginLoader::Wanted none = [&](const PluginDescriptor& d)
	{
		asked.push_back(d.pluginVersion);
		return false;
	};
	EXPECT_EQ(loader.loadPaths({dir.path.string()}, &errors, none), 0);
	EXPECT_EQ(loader.loadPaths({copy.string()}, &errors, none), 0);
	// Asked with the descriptor read from the file; nothing of the library ran, and passing it over is no failure.
	EXPECT_EQ(asked, (std::vector<std::string>{"1.2", "1.2"}));
	EXPECT_TRUE(errors.empty());
	EXPECT_TRUE(loader.plugins().empty());
	EXPECT_EQ(dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);

	// A library refused by its descriptor is refused as before, whatever is wanted.
	EXPECT_EQ(loader.loadPaths({fixture("qv_test_plugin_oldhost")}, &errors, none), 0);
	ASSERT_EQ(errors.size(), 1u);
	EXPECT_NE(errors[0].find("host version 3.1.0"), std::string::npos) << errors[0];

	errors.clear();
	EXPECT_EQ(loader.loadPaths({dir.path.string()}, &errors, [](const PluginDescriptor&) { return true; }), 1);
	EXPECT_TRUE(errors.empty());
	EXPECT_TRUE(loader.isLoaded("Quorvane.TestPlugin"));
}

TEST(PluginDescriptor, TakesTheFormatsNamedBesideAFixedDescriptor)
{
	// A plug-in whose descriptor text is fixed names its formats in a text of its own, before or after it; a field of
	// the descriptor's own wins, and a formats text without a descriptor makes no plug-in.
	const std::string descriptor = std::string(PluginLoader::MagicPrefix) + "hostversion=4.4.4|buildflags=";
	const std::string formats = std::string(PluginLoader::FormatsPrefix) + "formats=json,qvx";
	const struct
	{
		std::string bytes;
		std::optional<std::string> found;
	} cases[] = {
	    {"junk" + std::string(1, '\0') + descriptor + std::string(1, '\0') + formats + std::string(1, '\0'), descriptor + "|formats=json,qvx"},
	    {formats + std::string(1, '\0') + descriptor + std::string(1, '\0'), descriptor + "|formats=json,qvx"},
	    {descriptor + "|formats=nii" + std::string(1, '\0') + formats, descriptor + "|formats=nii"},
	    {descriptor + std::string(1, '\0'), descriptor},
	    {formats + std::string(1, '\0'), std::nullopt},
	    // A formats text gives its one field: what follows it, a descriptor's marker too, is no field of the plug-in.
	    {descriptor + std::string(1, '\0') + formats + "|" + descriptor + "|pluginversion=9", descriptor + "|formats=json,qvx"},
	};
	for (const auto& c : cases)
	{
		EXPECT_EQ(PluginLoader::findDescriptorInBytes(c.bytes.data(), c.bytes.size()), c.found) << c.bytes;
		if (c.found)
		{
			const auto d = PluginDescriptor::parse(*c.found);
			ASSERT_TRUE(d);
			EXPECT_EQ(bool(d->formats), c.found->find("|formats=") != std::string::npos);
		}
	}
}
