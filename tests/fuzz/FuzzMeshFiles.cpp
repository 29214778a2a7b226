// OBJ files read through ITK's mesh IO and legacy VTK polygonal data files read by our own reader (a file starting
// "# vtk" is read as VTK, anything else as OBJ). What loads is written as VTK and must read back with the same
// vertices, faces and labels.
#include "FuzzSupport.h"

#include "host/imaging/Mesh.h"
#include "host/imaging/io/MeshFile.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	using namespace Quorvane;
	static const bool ready = []
	{
		Fuzz::silenceLog();
		return true;
	}();
	(void)ready;

	const bool vtk = size >= 5 && std::memcmp(data, "# vtk", 5) == 0;
	const std::string path = Fuzz::writeScratchFile(vtk ? "input.vtk" : "input.obj", data, size);
	const std::unique_ptr<Mesh> mesh = MeshFile::load(path);
	if (!mesh)
		return 0;
	const std::string copy = (Fuzz::scratchFolder() / "copy.vtk").string();
	QV_FUZZ_CHECK(MeshFile::save(*mesh, copy), "saving what was loaded");
	const std::unique_ptr<Mesh> back = MeshFile::load(copy);
	QV_FUZZ_CHECK(back, "loading what was saved");
	QV_FUZZ_CHECK(back->numberOfVertices() == mesh->numberOfVertices() && back->faces() == mesh->faces(),
	              "the mesh survives a round trip");
	bool sameLabels = back->hasVertexLabels() == mesh->hasVertexLabels() && back->hasFaceLabels() == mesh->hasFaceLabels();
	for (int v = 0; sameLabels && v < mesh->numberOfVertices(); ++v)
		sameLabels = back->vertexLabel(v) == mesh->vertexLabel(v);
	for (int f = 0; sameLabels && f < mesh->numberOfFaces(); ++f)
		sameLabels = back->faceLabel(f) == mesh->faceLabel(f);
	QV_FUZZ_CHECK(sameLabels, "the labels survive a round trip");
	return 0;
}
