#pragma once

#include "host/gui/GlObject.h"

#include <Eigen/Core>

#include <memory>

namespace Quorvane
{
	class Mesh;

	/// Draws a triangle mesh: either one it is given (not owned) or one it builds and owns.
	class GlMesh : public GlObject
	{
	public:
		enum RenderMode : int
		{
			Surface = 0,   ///< filled faces
			Wireframe = 1, ///< every edge
			Outline = 2    ///< edges only, no faces
		};

		explicit GlMesh(Mesh* mesh = nullptr);
		~GlMesh() override;

		Mesh* mesh() const { return m_mesh; }
		/// Draws a mesh owned elsewhere (it must outlive this object); drops an owned one.
		void setMesh(Mesh* mesh);
		/// Takes a mesh over.
		void setMesh(std::unique_ptr<Mesh> mesh);
		bool ownsMesh() const { return m_ownedMesh != nullptr; }

		const Eigen::Vector4f& color() const { return m_color; }
		void setColor(const Eigen::Vector4f& color) { m_color = color; }
		const Eigen::Vector4f& lineColor() const { return m_lineColor; }
		void setLineColor(const Eigen::Vector4f& color) { m_lineColor = color; }
		/// Colour of the outline where a slice view cuts the mesh.
		const Eigen::Vector4f& crossSectionColor() const { return m_crossSectionColor; }
		void setCrossSectionColor(const Eigen::Vector4f& color) { m_crossSectionColor = color; }
		double lineWidth() const { return m_lineWidth; }
		void setLineWidth(double width) { m_lineWidth = width; }
		double crossSectionLineWidth() const { return m_crossSectionLineWidth; }
		void setCrossSectionLineWidth(double width) { m_crossSectionLineWidth = width; }
		bool drawsEdges() const { return m_drawEdges; }
		void setDrawEdges(bool draw) { m_drawEdges = draw; }
		int renderMode() const { return m_renderMode; }
		void setRenderMode(int mode) { m_renderMode = mode; }

	private:
		Mesh* m_mesh = nullptr;
		std::unique_ptr<Mesh> m_ownedMesh;
		Eigen::Vector4f m_color{0.8f, 0.8f, 0.8f, 1.0f};
		Eigen::Vector4f m_lineColor{0.0f, 0.0f, 0.0f, 1.0f};
		Eigen::Vector4f m_crossSectionColor{1.0f, 1.0f, 0.0f, 1.0f};
		double m_lineWidth = 1.0;
		double m_crossSectionLineWidth = 1.0;
		bool m_drawEdges = false;
		int m_renderMode = Surface;
	};
} // namespace Quorvane
