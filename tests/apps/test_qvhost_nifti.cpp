// NIfTI files through qvhost, placed and timed as their header says: every length in the unit xyzt_units names,
// images of one or two axes where their header places them in space, time steps as written, and a qform and an
// sform that disagree named.
#include "ImageFileBytes.h"
#include "QvHostFixture.h"

#include <Eigen/Geometry>

#include <functional>

namespace
{
	/// A NIfTI file placed by a qform and an sform of one turn about `axis` by `degrees`, with the spacings and
	/// offset given (the sform's offset moved by `sformShift`), RAS as the file keeps them.
	std::string turnedNifti(std::string file, const Eigen::Vector3d& axis, double degrees, const Eigen::Vector3d& spacing,
	                        const Eigen::Vector3d& offset, int16_t qformCode, int16_t sformCode,
	                        const Eigen::Vector3d& sformShift = Eigen::Vector3d::Zero())
	{
		const Eigen::AngleAxisd turn(degrees * 3.14159265358979323846 / 180.0, axis.normalized());
		Eigen::Quaterniond q(turn);
		if (q.w() < 0.0)
			q.coeffs() = -q.coeffs(); // NIfTI keeps the quaternion whose a is not negative
		put<int16_t>(file, 252, qformCode);
		put<int16_t>(file, 254, sformCode);
		const Eigen::Matrix3d m = turn.toRotationMatrix() * spacing.asDiagonal();
		for (int i = 0; i < 3; ++i)
		{
			put<float>(file, 80 + 4 * size_t(i), float(spacing[i]));
			put<float>(file, 256 + 4 * size_t(i), float(q.coeffs()[i])); // b, c, d
			put<float>(file, 268 + 4 * size_t(i), float(offset[i]));
			for (int c = 0; c < 3; ++c)
				put<float>(file, 280 + 16 * size_t(i) + 4 * size_t(c), float(m(i, c)));
			put<float>(file, 280 + 16 * size_t(i) + 12, float(offset[i] + sformShift[i]));
		}
		return file;
	}

	/// What a NRRD file written from an image so placed holds: each axis' LPS vector (`frames` > 1 adds the time axis
	/// of `timeStep`, and a fourth coordinate to each), then the origin, in `millimetres` per unit of the file.
	std::pair<std::vector<double>, std::vector<double>> nrrdPlacementOf(const Eigen::Vector3d& axis, double degrees,
	                                                                    const Eigen::Vector3d& spacing, const Eigen::Vector3d& offset,
	                                                                    double millimetres, int frames = 1, double timeStep = 0.0)
	{
		const Eigen::Matrix3d r = Eigen::AngleAxisd(degrees * 3.14159265358979323846 / 180.0, axis.normalized()).toRotationMatrix();
		const Eigen::Vector3d toLps(-1, -1, 1);
		std::vector<double> directions, origin;
		for (int i = 0; i < 3; ++i)
		{
			const Eigen::Vector3d v = r.col(i).cwiseProduct(toLps) * double(float(spacing[i])) * millimetres;
			directions.insert(directions.end(), {v[0], v[1], v[2]});
			if (frames > 1)
				directions.push_back(0.0);
			origin.push_back(double(float(offset[i])) * toLps[i] * millimetres);
		}
		if (frames > 1)
		{
			directions.insert(directions.end(), {0.0, 0.0, 0.0, timeStep});
			origin.push_back(0.0);
		}
		return {directions, origin};
	}

	template <typename T> T fieldOf(const std::string& file, size_t offset)
	{
		T value{};
		if (file.size() >= offset + sizeof(T))
			std::memcpy(&value, file.data() + offset, sizeof(T));
		return value;
	}
} // namespace

// xyzt_units names the unit of every length of the header: spacings, axes and origin are all taken in millimetres
// (ITK converts the spacings alone), and a file written from the image says millimetres.
TEST_F(QvHost, TakesEveryLengthOfANiftiFileInItsUnit)
{
	constexpr char Meter = 1, Mm = 2, Micron = 3, Msec = 16;
	const Eigen::Vector3d z(0, 0, 1), spacing(0.7, 1.3, 2.5), offset(10, 20, 30);
	const struct
	{
		std::string name;
		char units;
		double millimetres;
		int frames = 1;
	} cases[] = {
	    {"metres.nii", Meter, 1e3},
	    {"millimetres.nii", Mm, 1},
	    {"microns.nii.gz", Micron, 1e-3},
	    {"no-unit.nii", 0, 1},
	    // The time unit is its own: 2500 ms between frames.
	    {"metres-ms.nii", Meter | Msec, 1e3, 3},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::vector<int16_t> dims = {4, 3, 2};
		if (c.frames > 1)
			dims.push_back(int16_t(c.frames));
		std::string file = turnedNifti(niftiFile(dims, 2, 8, noise(24 * size_t(c.frames))), z, 60, spacing, offset, 1, 1);
		file[123] = c.units;
		put<float>(file, 76 + 4 * 4, 2500.0f); // pixdim[4]
		std::ofstream(path(c.name), std::ios::binary) << (c.name.find(".gz") != std::string::npos ? gzipped(file) : file);
		const Result r = run({"convert", path(c.name), path("out.nrrd")});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		const std::string nrrd = readFile(path("out.nrrd"));
		const auto [directions, origin] = nrrdPlacementOf(z, 60, spacing, offset, c.millimetres, c.frames, 2.5);
		expectNumbers(headerNumbers(nrrd, "space directions:"), directions, "space directions", 1e-6);
		expectNumbers(headerNumbers(nrrd, "space origin:"), origin, "space origin", 1e-6);

		// Written back, the file holds the same placement in millimetres.
		ASSERT_EQ(run({"convert", path(c.name), path("back.nii")}).status, 0);
		const std::string back = readFile(path("back.nii"));
		EXPECT_EQ(back[123] & 0x07, Mm);
		for (size_t i = 0; i < 3; ++i)
		{
			EXPECT_NEAR(fieldOf<float>(back, 80 + 4 * i), spacing[i] * c.millimetres, 1e-6 * spacing[i] * c.millimetres) << i;
			EXPECT_NEAR(fieldOf<float>(back, 268 + 4 * i), offset[i] * c.millimetres, 1e-6 * offset[i] * c.millimetres) << i;
		}
	}
}

// A NIfTI image of one or two axes lies where its header places it, tilted and off the plane z = 0, as the same
// image written with three axes (one slice) does; ITK's reader would lay it flat at z = 0.
TEST_F(QvHost, PlacesNiftiImagesOfOneOrTwoAxesAsTheirHeaderDoes)
{
	const Eigen::Vector3d x(1, 0, 0), spacing(0.5, 0.75, 2), offset(5, -7, 33);
	const struct
	{
		std::string name;
		std::vector<int16_t> dims;
		int16_t qformCode, sformCode;
	} cases[] = {
	    {"flat.nii", {4, 3}, 1, 1},       {"flat.nii.gz", {4, 3}, 1, 0}, {"flat-twin.nii", {4, 3, 1}, 1, 1},
	    {"flat-sform.nii", {4, 3}, 0, 2}, {"line.nii", {5}, 1, 1},       {"line-twin.nii", {5, 1, 1}, 1, 1},
	};
	const auto [directions, origin] = nrrdPlacementOf(x, 22.5, spacing, offset, 1);
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		size_t values = 1;
		for (int16_t d : c.dims)
			values *= size_t(d);
		const std::string file =
		    turnedNifti(niftiFile(c.dims, 4, 16, noise(2 * values)), x, 22.5, spacing, offset, c.qformCode, c.sformCode);
		std::ofstream(path(c.name), std::ios::binary) << (c.name.find(".gz") != std::string::npos ? gzipped(file) : file);
		// Read, and read again from a NIfTI file written from it.
		for (const auto& [from, to] :
		     std::vector<std::pair<std::string, std::string>>{{c.name, "out.nrrd"}, {c.name, "back.nii"}, {"back.nii", "out.nrrd"}})
		{
			const Result r = run({"convert", path(from), path(to)});
			ASSERT_EQ(r.status, 0) << from << " to " << to << ": " << r.err;
			EXPECT_EQ(r.err, "") << from << " to " << to;
			if (to != "out.nrrd")
				continue;
			const std::string nrrd = readFile(path(to));
			expectNumbers(headerNumbers(nrrd, "space directions:"), directions, from + " space directions", 1e-6);
			expectNumbers(headerNumbers(nrrd, "space origin:"), origin, from + " space origin", 1e-6);
		}
	}

	// Placed by neither form, a flat image lies along the host's axes at 0, as its twin does.
	for (const auto& [name, dims] :
	     std::vector<std::pair<std::string, std::vector<int16_t>>>{{"unplaced.nii", {4, 3}}, {"unplaced-twin.nii", {4, 3, 1}}})
	{
		std::string file = niftiFile(dims, 4, 16, noise(24));
		put<float>(file, 80, 0.5f);
		put<float>(file, 84, 0.75f);
		std::ofstream(path(name), std::ios::binary) << file;
		ASSERT_EQ(run({"convert", path(name), path("out.nrrd")}).status, 0) << name;
		const std::string nrrd = readFile(path("out.nrrd"));
		expectNumbers(headerNumbers(nrrd, "space directions:"), {0.5, 0, 0, 0, 0.75, 0, 0, 0, 1}, name + " space directions");
		expectNumbers(headerNumbers(nrrd, "space origin:"), {0, 0, 0}, name + " space origin");
	}
}

// A series' time step is what pixdim[4] says: 0 gives frames without times (ITK would read it as a second), and
// what no set of frames holds (a negative step, or none beside a time of the first frame) is refused naming it.
TEST_F(QvHost, ReadsNiftiTimeStepsAsTheHeaderWritesThem)
{
	constexpr char Sec = 8;
	std::string zero = niftiFile({2, 2, 1, 3}, 2, 8, noise(12));
	zero[123] = Sec;
	put<float>(zero, 76 + 4 * 4, 0.0f);
	std::ofstream(path("zero-step.nii"), std::ios::binary) << zero;
	// Without times, a written file names no unit of time; with the times ITK would give, it names seconds.
	ASSERT_EQ(run({"convert", path("zero-step.nii"), path("back.nii")}).status, 0);
	EXPECT_EQ(readFile(path("back.nii"))[123] & 0x38, 0);

	std::string negative = zero;
	put<float>(negative, 76 + 4 * 4, -2.0f);
	put<float>(negative, 136, 3.0f); // toffset
	std::ofstream(path("negative-step.nii"), std::ios::binary) << negative;
	fs::remove(path("zero-step.nii"));
	fs::remove(path("back.nii"));
	expectRefusalOnEveryRoad("negative-step.nii",
	                         "the header field pixdim[4] holds -2, a negative time step: frames going back in time are not supported");
}

// ITK places a NIfTI image by its qform, unless its sform is a scanner's, where nibabel, FSL and MONAI take any sform:
// where the two disagree, the image keeps ITK's placement (a 2-D image too, which is placed here rather than by ITK)
// and a warning names both codes, what was used, and what a file written from it keeps; forms that agree to float
// rounding are no disagreement.
TEST_F(QvHost, WarnsWhenTheQformAndTheSformOfANiftiFileDisagree)
{
	const Eigen::Vector3d z(0, 0, 1), ones(1, 1, 1), atZero(0, 0, 0), far(10, 20, 30), offset(-90.25, 126.5, -72);
	// The file with the sform of another.
	auto withSformOf = [](std::string file, const std::string& other)
	{
		file.replace(254, 2, other, 254, 2);
		file.replace(280, 48, other, 280, 48);
		return file;
	};
	const std::string volume = niftiFile({4, 3, 2}, 2, 8, noise(24)), slice = niftiFile({100, 100, 1}, 2, 8, noise(10000));
	const std::string differently = "place the image differently, voxels up to ";
	const std::string told = " mm apart: the image is placed by the qform, as ITK places it (nibabel, FSL and MONAI take the sform), "
	                         "and a NIfTI file written from it keeps the qform's placement alone";
	const std::string toldSform = " mm apart: the image is placed by the sform, as ITK places it where the sform is a scanner's, and "
	                              "as nibabel, FSL and MONAI place it, and a NIfTI file written from it keeps the sform's placement alone";
	const std::string flat = niftiFile({4, 3}, 2, 8, noise(12));
	const struct
	{
		std::string name, contents, warning;
		std::vector<double> origin;
	} cases[] = {
	    // A scanner's qform beside a template's sform, 10, 20 and 30 mm away.
	    {"template.nii",
	     withSformOf(turnedNifti(volume, z, 0, ones, atZero, 1, 0), turnedNifti(volume, z, 0, ones, far, 0, 4)),
	     "its qform (qform_code 1, scanner) and its sform (sform_code 4, MNI 152) " + differently + "37.42" + told,
	     {0, 0, 0}},
	    // Turned by a degree: the far corner of 100 × 100 voxels moves by 2.44 mm.
	    {"turned.nii",
	     withSformOf(turnedNifti(slice, z, 0, ones, atZero, 2, 0), turnedNifti(slice, z, 1, ones, atZero, 0, 3)),
	     "its qform (qform_code 2, aligned) and its sform (sform_code 3, Talairach) " + differently + "2.444" + told,
	     {0, 0, 0}},
	    {"same.nii",
	     turnedNifti(niftiFile({64, 64, 30}, 2, 8, noise(64 * 64 * 30)), {1, 2, 3}, 37, {0.9, 0.8, 3}, offset, 1, 1),
	     "",
	     {90.25, -126.5, -72}},
	    {"sform-only.nii", turnedNifti(volume, z, 0, ones, far, 0, 4), "", {-10, -20, 30}},
	    // A scanner's sform places the image before the qform, in three axes and in two.
	    {"scanner-sform.nii",
	     withSformOf(turnedNifti(volume, z, 0, ones, atZero, 2, 0), turnedNifti(volume, z, 0, ones, far, 0, 1)),
	     "its qform (qform_code 2, aligned) and its sform (sform_code 1, scanner) " + differently + "37.42" + toldSform,
	     {-10, -20, 30}},
	    {"scanner-sform-2d.nii",
	     withSformOf(turnedNifti(flat, z, 0, ones, atZero, 1, 0), turnedNifti(flat, z, 0, ones, far, 0, 1)),
	     "its qform (qform_code 1, scanner) and its sform (sform_code 1, scanner) " + differently + "37.42" + toldSform,
	     {-10, -20, 30}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::ofstream(path(c.name), std::ios::binary) << c.contents;
		const Result r = run({"convert", path(c.name), path("out.nrrd")});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, c.warning.empty() ? "" : "qvhost: warning: NIfTI '" + path(c.name) + "': " + c.warning + "\n");
		expectNumbers(headerNumbers(readFile(path("out.nrrd")), "space origin:"), c.origin, "space origin", 1e-6);
		// What is written places the image as it was read, by one form alone.
		ASSERT_EQ(run({"convert", path(c.name), path("back.nii")}).status, 0);
		const std::string back = readFile(path("back.nii"));
		for (size_t i = 0; i < 3; ++i)
		{
			EXPECT_NEAR(fieldOf<float>(back, 268 + 4 * i), -c.origin[i] * (i < 2 ? 1 : -1), 1e-4) << "qoffset " << i;
			if (fieldOf<int16_t>(back, 254) > 0)
			{
				EXPECT_NEAR(fieldOf<float>(back, 280 + 16 * i + 12), -c.origin[i] * (i < 2 ? 1 : -1), 1e-4) << "srow " << i;
			}
		}
	}
}

// What the header does not use may hold anything, as NIfTI says: pixdim beyond the rank (a flat image's pixdim[3]
// is its slice spacing only where it is one), qfac where no qform places the image, the quaternion and its offset
// where qform_code is 0, the sform where sform_code is. The image reads as the fields it uses place it.
TEST_F(QvHost, ReadsNiftiFilesWhateverTheirUnusedFieldsHold)
{
	const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
	const Eigen::Vector3d z(0, 0, 1), spacing(0.5, 0.75, 2), offset(10, 20, 30);
	auto unused = [&](std::string file, std::initializer_list<std::pair<size_t, float>> fields)
	{
		for (const auto& [at, value] : fields)
			put<float>(file, at, value);
		return file;
	};
	auto codes = [](std::string file, int16_t qform, int16_t sform)
	{
		put<int16_t>(file, 252, qform);
		put<int16_t>(file, 254, sform);
		return file;
	};
	const std::string volume = turnedNifti(niftiFile({4, 3, 2}, 2, 8, noise(24)), z, 30, spacing, offset, 1, 1);
	const std::string flat = turnedNifti(niftiFile({4, 3}, 2, 8, noise(12)), z, 30, spacing, offset, 1, 1);
	// pixdim[0] at 76, pixdim[k] at 76 + 4k; the quaternion at 256, its offset at 268; srow_* at 280.
	const std::initializer_list<std::pair<size_t, float>> quaternion = {{256, nan},  {260, inf}, {264, 1e30f},
	                                                                    {268, -inf}, {272, nan}, {276, 1e38f}};
	const std::initializer_list<std::pair<size_t, float>> sform = {{280, nan},  {284, inf}, {292, 1e38f},
	                                                               {300, -inf}, {316, nan}, {324, 1e30f}};
	const struct
	{
		std::string name, contents;
		Eigen::Vector3d spacing;
		bool placed = true;
	} cases[] = {
	    {"beyond-rank.nii", unused(volume, {{92, inf}, {96, nan}, {100, 1e38f}, {104, -inf}}), spacing},
	    {"flat-slice-spacing.nii", unused(flat, {{88, inf}, {92, nan}}), {0.5, 0.75, 1}},
	    {"flat-huge-slice-spacing.nii.gz", unused(flat, {{88, 1e30f}}), {0.5, 0.75, 1}},
	    {"no-qform.nii", unused(codes(volume, 0, 1), quaternion), spacing},
	    {"no-qform-qfac.nii", unused(codes(volume, 0, 1), {{76, nan}}), spacing},
	    {"no-sform.nii", unused(codes(volume, 1, 0), sform), spacing},
	    {"no-form.nii", unused(codes(volume, 0, 0), {{256, nan}, {268, inf}, {280, nan}, {292, 1e38f}}), spacing, false},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		const bool gz = c.name.find(".gz") != std::string::npos;
		std::ofstream(path(c.name), std::ios::binary) << (gz ? gzipped(c.contents) : c.contents);
		const Result r = run({"convert", path(c.name), path("out.nrrd")});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		const std::string nrrd = readFile(path("out.nrrd"));
		if (c.placed)
		{
			const auto [directions, origin] = nrrdPlacementOf(z, 30, c.spacing, offset, 1);
			expectNumbers(headerNumbers(nrrd, "space directions:"), directions, "space directions", 1e-6);
			expectNumbers(headerNumbers(nrrd, "space origin:"), origin, "space origin", 1e-6);
		}
		else
		{
			expectNumbers(headerNumbers(nrrd, "space directions:"), {0.5, 0, 0, 0, 0.75, 0, 0, 0, 2}, "space directions");
			expectNumbers(headerNumbers(nrrd, "space origin:"), {0, 0, 0}, "space origin");
		}
	}
	// What is used is still checked.
	std::ofstream(path("used.nii"), std::ios::binary) << unused(volume, {{256, nan}});
	expectRefusal({"convert", path("used.nii"), path("used.mha")},
	              path("used.nii") + "': the header field quatern holds a value that is not finite", files(), "used");
}

// An sform that places the image alone places it, its axes as long as they are, wherever pixdim says otherwise (ITK's
// reader would refuse the file): a warning names both, pixdim as written, unless pixdim gives no spacing (0).
TEST_F(QvHost, PlacesANiftiFileByItsSformAlone)
{
	const Eigen::Vector3d z(0, 0, 1), spacing(0.5, 0.75, 2), offset(10, 20, 30);
	auto sformAlone = [&](std::vector<int16_t> dims, const Eigen::Vector3d& pixdim, const std::string& pixels)
	{
		std::string file = turnedNifti(niftiFile(dims, 2, 8, pixels), z, 30, spacing, offset, 0, 2);
		for (size_t i = 0; i < 3; ++i)
			put<float>(file, 80 + 4 * i, float(pixdim[i]));
		put<float>(file, 92, 2.5f); // pixdim[4], the frames' time step
		return file;
	};
	const std::string told = "its pixdim gives the spacings ";
	const struct
	{
		std::string name;
		std::vector<int16_t> dims;
		Eigen::Vector3d pixdim;
		std::string warning;
	} cases[] = {
	    {"ones.nii", {4, 3, 2}, {1, 1, 1}, told + "1, 1, 1, where the axes of its sform, which places the image, are 0.5, 0.75, 2 long"},
	    {"zeros.nii", {4, 3, 2}, {0, 0, 0}, ""},
	    {"series.nii.gz",
	     {4, 3, 2, 3},
	     {0.5, 0.7, 2},
	     told + "0.5, 0.7, 2, where the axes of its sform, which places the image, are 0.5, 0.75, 2 long"},
	    {"flat.nii", {4, 3}, {2, 3, 0}, told + "2, 3, where the axes of its sform, which places the image, are 0.5, 0.75 long"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		size_t values = 1;
		for (int16_t d : c.dims)
			values *= size_t(d);
		const std::string pixels = noise(values), file = sformAlone(c.dims, c.pixdim, pixels);
		std::ofstream(path(c.name), std::ios::binary) << (c.name.find(".gz") != std::string::npos ? gzipped(file) : file);
		Result r = run({"convert", path(c.name), path("out.nrrd")});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, c.warning.empty() ? "" : "qvhost: warning: NIfTI '" + path(c.name) + "': " + c.warning + "\n");
		const std::string nrrd = readFile(path("out.nrrd"));
		const int frames = c.dims.size() > 3 ? c.dims[3] : 1;
		const auto [directions, origin] = nrrdPlacementOf(z, 30, spacing, offset, 1, frames, 2.5);
		expectNumbers(headerNumbers(nrrd, "space directions:"), directions, "space directions", 1e-6);
		expectNumbers(headerNumbers(nrrd, "space origin:"), origin, "space origin", 1e-6);
		// The pixels are the file's.
		r = run({"convert", path(c.name), path("out.mha")});
		ASSERT_EQ(r.status, 0) << r.err;
		std::string read;
		for (int f = 0; f < frames; ++f)
		{
			const std::vector<uint8_t> frame =
			    pixelsOf<uint8_t>(readFile(path(frames > 1 ? "out_" + std::to_string(f) + ".mha" : "out.mha")));
			read.append(frame.begin(), frame.end());
		}
		EXPECT_TRUE(read == pixels);
	}
}

// A symmetric matrix (intent 1005) keeps its kind and its order: NIfTI to NIfTI gives the same planes back, NIfTI to
// NRRD a 3D-symmetric-matrix, and a format without such a kind a warning.
TEST_F(QvHost, KeepsNiftiSymmetricMatrices)
{
	auto matrices = [](int components)
	{
		std::string planes;
		for (int v = 0; v < 2 * components; ++v)
		{
			const float f = float(v);
			planes.append(reinterpret_cast<const char*>(&f), 4);
		}
		std::string file = niftiFile({2, 1, 1, 1, int16_t(components)}, 16, 32, planes);
		put<int16_t>(file, 68, 1005);
		return file;
	};
	for (const int components : {3, 6, 10})
	{
		SCOPED_TRACE(components);
		const std::string file = matrices(components);
		std::ofstream(path("tensor.nii"), std::ios::binary) << file;
		Result r = run({"convert", path("tensor.nii"), path("back.nii.gz")});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		r = run({"convert", path("back.nii.gz"), path("back.nii")});
		ASSERT_EQ(r.status, 0) << r.err;
		const std::string back = readFile(path("back.nii"));
		EXPECT_EQ(fieldOf<int16_t>(back, 68), 1005);
		EXPECT_EQ(fieldOf<int16_t>(back, 50), components); // dim[5]
		EXPECT_EQ(back.substr(back.size() - 8 * size_t(components)), file.substr(352));
	}
	// Six components are NRRD's 3D-symmetric-matrix, in its order (the upper triangle row by row).
	std::ofstream(path("tensor.nii"), std::ios::binary) << matrices(6);
	ASSERT_EQ(run({"convert", path("tensor.nii"), path("tensor.nrrd")}).status, 0);
	EXPECT_NE(readFile(path("tensor.nrrd")).find("\nkinds: 3D-symmetric-matrix domain domain domain\n"), std::string::npos);
	ASSERT_EQ(run({"convert", path("tensor.nii"), path("tensor.mha")}).status, 0);
	EXPECT_EQ(pixelsOf<float>(readFile(path("tensor.mha"))), (std::vector<float>{0, 2, 6, 4, 8, 10, 1, 3, 7, 5, 9, 11}));
	Result r = run({"convert", path("tensor.nii"), path("tensor.mha")});
	EXPECT_EQ(r.err, "qvhost: warning: 'tensor.mha' keeps the 6 channels of each pixel in their order, but not that they are a symmetric "
	                 "matrix: MetaImage names no kind of channels\n");
	// NRRD's kinds are written for 3 × 3 matrices.
	std::ofstream(path("small.nii"), std::ios::binary) << matrices(3);
	r = run({"convert", path("small.nii"), path("small.nrrd")});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "qvhost: warning: 'small.nrrd' keeps the 3 channels of each pixel in their order, but not that they are a symmetric "
	                 "matrix: NRRD's kind of a symmetric matrix is written for a 3-by-3 one alone\n");
}

// The NIfTI library holds every header extension in memory and copies its list of them for each one it adds: more
// than 64 MiB of them, or more than 4096, is refused before it reads them (a compressed file of a few kilobytes holds
// a hundred thousand, which took the library 40 s).
TEST_F(QvHost, RefusesNiftiExtensionsTheLibraryWouldHoldWhole)
{
	auto extended = [](uint32_t count, uint32_t size)
	{
		std::string extensions;
		for (uint32_t i = 0; i < count; ++i)
		{
			std::string e(size, '\0');
			put<int32_t>(e, 0, int32_t(size));
			put<int32_t>(e, 4, 4); // an AFNI extension
			extensions += e;
		}
		std::string file = niftiFile({2, 2}, 2, 8, "abcd");
		file[348] = 1; // extensions follow
		file.insert(352, extensions);
		put<float>(file, 108, float(352 + extensions.size()));
		return gzipped(file);
	};
	std::ofstream(path("many.nii.gz"), std::ios::binary) << extended(4097, 16);
	expectRefusalOnEveryRoad("many.nii.gz",
	                         "the header has more than 4096 extensions, which the NIfTI library would read one by one, copying "
	                         "its list of them for each");
	fs::remove(path("many.nii.gz"));
	std::ofstream(path("large.nii.gz"), std::ios::binary) << extended(1, (64u << 20) + 16);
	expectRefusalOnEveryRoad("large.nii.gz", "the header's extensions hold more than 67108864 bytes, which the NIfTI library would read "
	                                         "whole into memory");
	fs::remove(path("large.nii.gz"));
	std::ofstream(path("fine.nii.gz"), std::ios::binary) << extended(4096, 16);
	ASSERT_EQ(run({"convert", path("fine.nii.gz"), path("fine.mha")}).status, 0);
	EXPECT_EQ(pixelsOf<uint8_t>(readFile(path("fine.mha"))), (std::vector<uint8_t>{'a', 'b', 'c', 'd'}));
}

// NIfTI keeps the origin in single precision: one that rounds by more than a thousandth of the smallest spacing is
// written rounded, with a warning naming how far it moves.
TEST_F(QvHost, WarnsWhenANiftiFileRoundsTheOrigin)
{
	for (const auto& [offset, warning] : std::vector<std::pair<std::string, std::string>>{
	         {"123456789.123 0 0", "(123456789.123, 0, 0) is written as (123456792, 0, 0), 2.88 mm away"}, {"1000.3 -20.7 5", ""}})
	{
		SCOPED_TRACE(offset);
		std::ofstream(path("far.mha"), std::ios::binary) << "ObjectType = Image\nNDims = 3\nDimSize = 2 1 1\nOffset = " << offset
		                                                 << "\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n\x01\x02";
		const Result r = run({"convert", path("far.mha"), path("far.nii")});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, warning.empty()
		                     ? ""
		                     : "qvhost: warning: 'far.nii' keeps the origin only in single precision, as NIfTI does: " + warning + "\n");
	}
}

// The geometric operations on an ordinary NIfTI file (in the host's LPS world its axes run along -x, -y and z): a
// rotation by 0 keeps the array and its placement, a quarter turn gives the array of an axis rotation, and snapping a
// turned file's orientation keeps its centre.
TEST_F(QvHost, GeometricOperationsKeepANiftiFilesArrayAndCentre)
{
	const Eigen::Vector3d z(0, 0, 1), spacing(0.5, 0.5, 2), offset(10, 20, 30);
	std::string pixels;
	for (int i = 0; i < 4 * 4 * 2; ++i)
	{
		const float v = float(i * i % 7) + 0.25f * float(i);
		pixels.append(reinterpret_cast<const char*>(&v), sizeof v);
	}
	std::ofstream(path("plain.nii"), std::ios::binary) << turnedNifti(niftiFile({4, 4, 2}, 16, 32, pixels), z, 0, spacing, offset, 1, 1);
	std::ofstream(path("turned.nii"), std::ios::binary) << turnedNifti(niftiFile({4, 4, 2}, 16, 32, pixels), z, 30, spacing, offset, 1, 1);
	const auto runOn = [&](const std::string& input, const std::string& sequence, const std::string& output)
	{
		std::ofstream(path("sequence.yaml")) << sequence;
		const Result r = run({"run-sequence", path("sequence.yaml"), "--field", "image=" + path(input), "--out", "image=" + path(output)});
		EXPECT_EQ(r.status, 0) << sequence << r.err;
		return readFile(path(output));
	};
	const std::string kept = runOn("plain.nii", "- Rotation: {angles: [0, 0, 0], apply_now: false}\n", "kept.mha");
	expectNumbers(headerNumbers(kept, "TransformMatrix"), {-1, 0, 0, 0, -1, 0, 0, 0, 1}, "axes", 1e-6);
	EXPECT_EQ(runOn("plain.nii", "- Rotation: {angles: [0, 0, 0]}\n", "zero.mha"), kept);
	EXPECT_EQ(runOn("plain.nii", "- Rotation: {angles: [0, 0, 90]}\n", "quarter.mha"),
	          runOn("plain.nii", "- AxisRotation: {axes: [z], angles: [90]}\n", "axis.mha"));

	// Turned by 30 degrees about z: the centre lies at the offset plus the turned half extent, in RAS.
	const Eigen::Vector3d halfExtent(0.75, 0.75, 1.0);
	const Eigen::Vector3d centreRas = offset + Eigen::AngleAxisd(30 * 3.14159265358979323846 / 180.0, z) * halfExtent;
	const std::string snapped = runOn("turned.nii", "- RectifyRotation: {}\n", "snapped.mha");
	expectNumbers(headerNumbers(snapped, "TransformMatrix"), {-1, 0, 0, 0, -1, 0, 0, 0, 1}, "axes", 1e-6);
	// The first voxel lies half the extent before the centre along the new axes, in LPS.
	const Eigen::Vector3d centreLps(-centreRas.x(), -centreRas.y(), centreRas.z());
	const Eigen::Vector3d first = centreLps - Eigen::Vector3d(-1, -1, 1).cwiseProduct(halfExtent);
	expectNumbers(headerNumbers(snapped, "Offset"), {first.x(), first.y(), first.z()}, "origin", 1e-5);
}

TEST_F(QvHost, ScalingAPlaneMagnifiesItWhereItLies)
{
	// A plane of 4 x 4 pixels (value x + 4 y) at z = 30, plain and turned: magnified twofold about its centre, pixel
	// (x, y) shows what lay at (0.75 + x / 2, 0.75 + y / 2), a point inside the plane. Moved to z = 0 first, it read 0
	// everywhere.
	std::string pixels;
	for (int y = 0; y < 4; ++y)
		for (int x = 0; x < 4; ++x)
		{
			const float v = float(x + 4 * y);
			pixels.append(reinterpret_cast<const char*>(&v), sizeof v);
		}
	std::vector<float> expected;
	for (int y = 0; y < 4; ++y)
		for (int x = 0; x < 4; ++x)
			expected.push_back(float((0.75 + 0.5 * x) + 4 * (0.75 + 0.5 * y)));
	std::ofstream(path("scale.yaml")) << "- Scaling: {scales: [2, 2, 1]}\n";
	for (const double degrees : {0.0, 30.0})
	{
		std::ofstream(path("plane.nii"), std::ios::binary)
		    << turnedNifti(niftiFile({4, 4, 1}, 16, 32, pixels), {0, 0, 1}, degrees, {0.5, 0.5, 2}, {10, 20, 30}, 1, 1);
		const Result r =
		    run({"run-sequence", path("scale.yaml"), "--field", "image=" + path("plane.nii"), "--out", "image=" + path("scaled.mha")});
		ASSERT_EQ(r.status, 0) << r.err;
		const std::string scaled = readFile(path("scaled.mha"));
		EXPECT_EQ(headerNumbers(scaled, "DimSize"), (std::vector<double>{4, 4, 1})) << degrees;
		EXPECT_NEAR(headerNumbers(scaled, "Offset").at(2), 30.0, 1e-6) << degrees;
		const std::vector<float> values = pixelsOf<float>(scaled);
		ASSERT_EQ(values.size(), expected.size()) << degrees;
		for (size_t i = 0; i < values.size(); ++i)
			EXPECT_NEAR(values[i], expected[i], 1e-5) << degrees << " degrees, pixel " << i;
	}
}

// NIfTI-1 keeps each size in 16 bits: more than 32767 slices (or frames) are refused in our words, before ITK's
// writer is reached, and nothing is written.
TEST_F(QvHost, RefusesMorePixelsAlongAnAxisThanNiftiOneHoldsBeforeWriting)
{
	writeBytes("tall.mha", "1 1 40000", std::vector<unsigned char>(40000, 7));
	for (const std::string name : {"tall.nii", "tall.nii.gz"})
	{
		SCOPED_TRACE(name);
		expectRefusal({"convert", path("tall.mha"), path(name)},
		              "cannot write '" + path(name) +
		                  "': NIfTI-1 holds at most 32767 pixels along an axis, and the image has 40000 along axis z (slices): write it "
		                  "as NRRD (.nrrd, .nhdr), MetaImage (.mha, .mhd) or .qvx, which hold more",
		              {"tall.mha"}, name);
	}
	// As many as the limit are written.
	writeBytes("limit.mha", "1 1 32767", std::vector<unsigned char>(32767, 7));
	ASSERT_EQ(run({"convert", path("limit.mha"), path("limit.nii.gz")}).status, 0);
}

// Where the input's header tells its sizes, what NIfTI-1 cannot hold is refused before the input is read: each input
// here holds its header and only a few of its pixels, which its read refuses, and the refusal names the sizes all the
// same, leaving the folder as it was. Written as NRRD, which holds them, the same input is read (and refused as cut),
// and the whole file converts.
TEST_F(QvHost, RefusesWhatNiftiOneCannotHoldBeforeReadingTheInput)
{
	const std::string slices = "the image has 40000 along axis z (slices)", across = "the image has 40000 along axis x",
	                  frames = "the image set has 40000 frames, its fourth axis";
	const std::string nrrd = "NRRD0004\ntype: uint8\nencoding: raw\n";
	auto mha = [](const std::string& dims)
	{
		return "ObjectType = Image\nNDims = " + std::to_string(std::count(dims.begin(), dims.end(), ' ') + 1) + "\nDimSize = " + dims +
		       "\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n";
	};
	// Rows and columns of 8-bit frames; cut, the pixel data hold two values.
	auto dicom = [](int rows, int columns, int count)
	{
		return [=](const std::string& file, bool whole)
		{
			Quorvane::TestSupport::DicomContent c;
			c.rows = rows;
			c.columns = columns;
			c.frames = count;
			c.bitsAllocated = c.bitsStored = 8;
			c.values.assign(whole ? size_t(rows) * size_t(columns) * size_t(count) : 2, 7);
			ASSERT_TRUE(Quorvane::TestSupport::writeDicom(file, c));
		};
	};
	// A header, then 40000 pixels, or 16 of them cut.
	auto header = [](const std::string& text)
	{
		return [=](const std::string& file, bool whole)
		{ std::ofstream(file, std::ios::binary) << text << std::string(whole ? 40000 : 16, '\7'); };
	};
	const struct
	{
		std::string name;
		std::function<void(const std::string&, bool)> write;
		std::string over;
	} cases[] = {
	    {"tall.nrrd", header(nrrd + "dimension: 3\nsizes: 1 1 40000\n\n"), slices},
	    {"series.nrrd", header(nrrd + "dimension: 4\nsizes: 1 1 1 40000\n\n"), frames},
	    // The frames' axis is read as the last wherever the file has it.
	    {"timefirst.nrrd", header(nrrd + "dimension: 4\nsizes: 40000 1 1 1\nkinds: time domain domain domain\n\n"), frames},
	    {"tall.mha", header(mha("1 1 40000")), slices},
	    {"wide.mha", header(mha("40000 1")), across},
	    {"frames.dcm", dicom(1, 1, 40000), slices},
	    {"wide.dcm", dicom(1, 40000, 1), across},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		c.write(path(c.name), false);
		expectRefusal({"convert", path(c.name), path("out.nii")},
		              "cannot write '" + path("out.nii") + "': NIfTI-1 holds at most 32767 pixels along an axis, and " + c.over +
		                  ": write it as NRRD (.nrrd, .nhdr), MetaImage (.mha, .mhd) or .qvx, which hold more",
		              files(), c.name);
		const Result cut = run({"convert", path(c.name), path("out.nrrd")});
		EXPECT_EQ(cut.status, 1) << cut.err;
		EXPECT_NE(cut.err.find("cannot read '" + path(c.name) + "'"), std::string::npos) << cut.err;
		c.write(path(c.name), true);
		const Result whole = run({"convert", path(c.name), path("out.nrrd")});
		EXPECT_EQ(whole.status, 0) << whole.err;
		fs::remove(path(c.name));
		fs::remove(path("out.nrrd"));
	}
	// NIfTI-1 says no size beyond 32767 itself: a dim[3] or dim[4] holding the bytes of 40000 reads as -25536, which its
	// header's reader refuses, whatever the output.
	for (const int axis : {3, 4})
	{
		std::string file = niftiFile({1, 1, 1, 1}, 2, 8, std::string(1, '\7'));
		put<uint16_t>(file, 40 + 2 * size_t(axis), 40000);
		std::ofstream(path("huge.nii"), std::ios::binary) << file;
		for (const std::string out : {"out.nii", "out.nrrd"})
			expectRefusal({"convert", path("huge.nii"), path(out)},
			              path("huge.nii") + "': the header field dim[" + std::to_string(axis) +
			                  "] holds -25536, out of range (a size is at least 1)",
			              files(), out);
	}
}
