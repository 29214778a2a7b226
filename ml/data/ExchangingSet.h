#pragma once

#include "host/imaging/Data.h"

namespace Quorvane::ML
{
	/// The moves of the keypoint, box and tensor sets, written once. Data has no move of its own, so a move
	/// exchanges the host data state (name, components, placement) instead of copying it: a moved-from set is
	/// left without frames and with an empty name, and a move assignment exchanges the contents of both sets.
	/// The selection states stay where they are: a moved-into set keeps its own. `Set::content(set)` names
	/// the container of frames.
	template <typename Set> class ExchangingSet : public Data, public Selectable
	{
	public:
		/// Exchanges the frames and the host data state; the selection states stay where they are.
		void swapWith(Set& other) noexcept
		{
			Set::content(static_cast<Set&>(*this)).swap(Set::content(other));
			Data::swapWith(other);
		}

	protected:
		ExchangingSet() = default;
		ExchangingSet(const ExchangingSet&) = default;
		ExchangingSet& operator=(const ExchangingSet&) = default;
		/// The set's own defaulted move constructor then moves the frames, which leaves the source's empty.
		ExchangingSet(ExchangingSet&& other) noexcept
		    : Data()
		    , Selectable()
		{
			Data::swapWith(other);
		}
		/// What the set's move assignment does; a defaulted one would move the frames after this and not
		/// exchange them.
		Set& exchange(Set& other) noexcept
		{
			swapWith(other);
			return static_cast<Set&>(*this);
		}
	};
} // namespace Quorvane::ML
