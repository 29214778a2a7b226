#pragma once

#include "host/core/Resource.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Quorvane
{
	/// The plug-in's fragment-shader repository "QuorvaneML". Its entries are the shader files of resources/shaders,
	/// embedded enciphered at build time; operations name them "QuorvaneML/<file>". Owned by the MLPlugin that
	/// installs it; destroying it withdraws it from the resource system.
	class Repository_QuorvaneML : public Resource::Repository
	{
	public:
		/// The embedded shaders.
		Repository_QuorvaneML();
		/// Serves the entries of another repository under this repository's name (for tests).
		explicit Repository_QuorvaneML(std::shared_ptr<const Resource::Repository> entries);
		~Repository_QuorvaneML() override;

		std::string name() const override { return "QuorvaneML"; }
		bool contains(const std::string_view& path) const override;
		std::optional<ByteBuffer> query(const std::string_view& path) const override;
		std::vector<std::string> entries() const override;

	private:
		std::shared_ptr<const Resource::Repository> m_entries;
	};
} // namespace Quorvane
