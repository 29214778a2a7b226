#pragma once

#include <string>
#include <vector>

/// The reference: what every name of the catalogue does and what each of its keys means, written once, one table per
/// group in ml/registration/reference/. `qvhost describe` prints a name's texts beside its keys and
/// `qvhost reference` (docs/reference.md) all of them, both through the exported quorvanePluginReference.
namespace Quorvane::ML::Registration
{
	/// One key and its short meaning: unit, what its values do, how many numbers it takes and what fewer mean.
	struct KeyText
	{
		std::string key; ///< as describe lists it, a sub-block's as "BLOCK/KEY"
		std::string meaning;
	};

	/// One registered name: a sentence or two of what it does, then the meanings of its own keys.
	struct NameText
	{
		std::string name;
		std::string summary;
		std::vector<KeyText> keys;
	};

	/// A kind of the catalogue ("operations"), or a family of one ("operations/geometry", as the source folders group
	/// them). Keys in `shared` are those the names of the group, and of the families below a kind, have in common:
	/// they are explained once there, not with each name; a name's own text for such a key replaces the shared one.
	struct ReferenceGroup
	{
		std::string group;
		std::string introduction;
		std::vector<KeyText> shared;
		std::vector<NameText> names;
	};

	/// Every group in the order of the page: the catalogue's kinds, each followed by its families.
	const std::vector<ReferenceGroup>& reference();
} // namespace Quorvane::ML::Registration
