// Inputs another process changes while qvhost reads them, as on a shared disk where a dataset is rewritten or copied
// while a training run reads it: cut short, or written over with other bytes, at a read inside the reading (the
// preloaded library's QV_COMMAND_AT_READ), every reader refuses the file, naming it and how it changed, and nothing is
// written.
#include "QvHostFixture.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace
{
	/// Values of 10 bits, as a scanner's, from a generator of its own: they compress to about three quarters of
	/// their 16 bits, so that a compressed file holds as much as the plain one to be cut inside.
	std::vector<int16_t> tenBitValues(size_t count, uint64_t seed)
	{
		std::vector<int16_t> values(count);
		for (int16_t& v : values)
		{
			seed = seed * 6364136223846793005ull + 1442695040888963407ull;
			v = int16_t(int(seed >> 54) - 512);
		}
		return values;
	}
} // namespace

TEST_F(QvHost, InputsChangedWhileTheyAreReadAreRefusedNamingThem)
{
	// 2 MiB of pixels, which readers take in several reads, and of which a compressed file holds most.
	const fs::path kept = folder / ".kept";
	fs::create_directories(kept);
	const std::vector<int16_t> voxels = tenBitValues(64 * 64 * 256, 1);
	writeImage(".kept/source.mha", "64 64 256", voxels);
	writeImage(".kept/other.mha", "64 64 256", tenBitValues(voxels.size(), 2));
	// Floats, whose NIfTI pixels we read beside ITK, which would change what is not finite.
	writeImage(".kept/floats.mha", "64 64 128", std::vector<float>(voxels.begin(), voxels.begin() + 64 * 64 * 128));
	ASSERT_EQ(run({"convert", (kept / "floats.mha").string(), (kept / "f.nii").string()}).status, 0);
	const std::vector<std::pair<std::string, bool>> formats = {{"v.nii", false}, {"v.nii.gz", false}, {"v.mha", false},
	                                                           {"z.mha", true},  {"v.mhd", false},    {"v.nrrd", false},
	                                                           {"z.nrrd", true}, {"n.nhdr", false},   {"v.qvx", false}};
	for (const auto& [name, compress] : formats)
	{
		std::vector<std::string> args = {"convert", (kept / "source.mha").string(), (kept / name).string()};
		if (compress)
			args.insert(args.begin() + 1, "--compress");
		ASSERT_EQ(run(args).status, 0) << name;
	}
	ASSERT_EQ(run({"convert", (kept / "other.mha").string(), (kept / "other.nii").string()}).status, 0);
	// DICOM: a file of one frame, one of 8 frames, a series of 8 slices; each frame read from its file as it is decoded.
	auto dicom = [&](int rows, int frames, uint64_t seed)
	{
		Quorvane::TestSupport::DicomContent c;
		c.rows = c.columns = rows;
		c.frames = frames;
		for (int16_t v : tenBitValues(size_t(rows * rows * frames), seed))
			c.values.push_back(uint32_t(v + 512));
		return c;
	};
	ASSERT_TRUE(Quorvane::TestSupport::writeDicom((kept / "single.dcm").string(), dicom(256, 1, 3)));
	ASSERT_TRUE(Quorvane::TestSupport::writeDicom((kept / "multi.dcm").string(), dicom(128, 8, 4)));
	fs::create_directories(kept / "series");
	for (int k = 0; k < 8; ++k)
	{
		Quorvane::TestSupport::DicomContent slice = dicom(128, 1, uint64_t(5 + k));
		slice.position = Eigen::Vector3d(0, 0, k);
		slice.instance = k + 1;
		ASSERT_TRUE(Quorvane::TestSupport::writeDicom((kept / fmt::format("series/s{}.dcm", k)).string(), slice));
	}
	// A mesh, whose OBJ file ITK and our reader of its faces each read.
	{
		std::ofstream obj(kept / "mesh.obj");
		for (int y = 0; y < 100; ++y)
			for (int x = 0; x < 100; ++x)
				obj << "v " << x << " " << y << " " << (x * y) % 7 << "\n";
		for (int y = 0; y + 1 < 100; ++y)
			for (int x = 0; x + 1 < 100; ++x)
			{
				const int a = y * 100 + x + 1;
				obj << "f " << a << " " << a + 1 << " " << a + 100 << "\nf " << a + 1 << " " << a + 101 << " " << a + 100 << "\n";
			}
	}

	const struct
	{
		std::string input; ///< what the run reads
		std::string cut;   ///< the file changed while it does
		std::string which; ///< as the refusal names it
		bool rewrite;      ///< written over with other bytes of its size, else cut to half
	} cases[] = {
	    {"v.nii", "v.nii", "the file", false},
	    {"v.nii", "v.nii", "the file", true},
	    {"f.nii", "f.nii", "the file", false},
	    {"v.nii.gz", "v.nii.gz", "the file", false},
	    {"v.mha", "v.mha", "the file", false},
	    {"z.mha", "z.mha", "the file", false},
	    {"v.mhd", "v.raw", "the data file 'v.raw'", false},
	    {"v.nrrd", "v.nrrd", "the file", false},
	    {"z.nrrd", "z.nrrd", "the file", false},
	    {"n.nhdr", "n.raw", "the data file 'n.raw'", false},
	    {"v.qvx", "v.qvx", "the file", false},
	    {"single.dcm", "single.dcm", "the file", false},
	    {"multi.dcm", "multi.dcm", "the file", false},
	    {"series", "series/s5.dcm", "the file", false},
	    {"mesh.obj", "mesh.obj", "the file", false},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.cut + (c.rewrite ? " written over" : " cut short"));
		// A fresh copy of what the run reads, its times set back so that a write shows in them whatever the clock's tick.
		fs::copy(kept / c.input, folder / c.input, fs::copy_options::overwrite_existing | fs::copy_options::recursive);
		if (c.input != c.cut && c.input != "series")
			fs::copy(kept / c.cut, folder / c.cut, fs::copy_options::overwrite_existing);
		const std::string cut = path(c.cut);
		const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
		ASSERT_EQ(::utimensat(AT_FDCWD, cut.c_str(), old, 0), 0);
		const uint64_t size = fs::file_size(cut), half = size / 2;
		const std::string other = (kept / "other.nii").string();
		const std::string command = c.rewrite ? "dd if=" + quote(other) + " of=" + quote(cut) + " conv=notrunc status=none"
		                                      : "truncate -s " + std::to_string(half) + " " + quote(cut);
		const std::string output = c.input == "mesh.obj" ? "out.vtk" : "out.mha";
		const std::vector<std::string> inputs = files();
		const Result r =
		    run({"convert", path(c.input), path(output)},
		        withPreload({{"QV_COMMAND_AT_READ", fs::path(c.cut).filename().string() + ":" + std::to_string(half) + ":" + command}}));
		// The file was changed inside the reading, as asked.
		if (c.rewrite)
			EXPECT_EQ(readFile(cut), readFile(other));
		else
			EXPECT_EQ(fs::file_size(cut), half);
		EXPECT_EQ(r.status, 1) << r.err;
		const std::string how =
		    c.rewrite ? "it was written to meanwhile"
		              : "it held " + std::to_string(size) + " bytes as the reading began, and holds " + std::to_string(half) + " now";
		const std::string named = c.input == "series" ? cut : path(c.input);
		EXPECT_NE(r.err.find(named + "': " + c.which + " changed while it was read: " + how), std::string::npos) << r.err;
		EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
		EXPECT_EQ(r.out, "");
		// Nothing written, no staging folder left.
		EXPECT_EQ(files(), inputs);
	}
}
